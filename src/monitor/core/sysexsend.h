// Sending a dump: the dump buffer split into its system-exclusive messages,
// and the pacing that sends them one by one with a pause between them, which
// instruments need to store a bulk message. No clock and no timer here: the
// window's timer or the console program's poll loop asks the pacer what to
// do at a given time and tells it what happened. UI thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace korvane {

class TIniText;

// One message inside the buffer: from its F0 up to and including its F7.
struct TSysexSpan {
  std::size_t Offset = 0;
  std::size_t Size = 0;
  bool operator==(const TSysexSpan&) const = default;
};

// What the buffer holds. Only complete messages are sent: F0, data bytes
// (below 0x80), F7. Everything else is left out and counted, because a cut
// or garbled bulk message can overwrite an instrument's memory with junk:
// - bytes before the first F0 or between an F7 and the next F0 (SkippedBytes);
// - a message broken by another status byte, a new F0 included (Broken; its
//   bytes count as skipped, the new F0 starts the next message);
// - a last message without its F7 (Unterminated; its bytes count as skipped).
struct TSysexSplit {
  std::vector<TSysexSpan> Messages;
  std::size_t MessageBytes = 0;  // bytes of all Messages together
  std::size_t SkippedBytes = 0;
  std::size_t Broken = 0;
  bool Unterminated = false;
};

TSysexSplit SplitSysex(std::span<const std::uint8_t> buffer);

// The text every refusal to send uses when there is nothing to send.
inline constexpr char kNoValidSysexText[] = "There is no valid Sysex-Message in the buffer";

// The largest message the output port sends in one piece.
inline constexpr std::size_t kSysexSendLimit = 65535;

// The pause between messages, in milliseconds, and where it is kept.
inline constexpr std::int32_t kSendDelayDefault = 50;
inline constexpr std::int32_t kSendDelayMin = 0;
inline constexpr std::int32_t kSendDelayMax = 2000;
inline constexpr char kKorvaneSection[] = "Korvane";
inline constexpr char kSendDelayKey[] = "SendDelay";

// The stored pause, the default when there is none, clamped into range.
std::int32_t ReadSendDelay(const TIniText& ini);
void WriteSendDelay(TIniText& ini, std::int32_t milliseconds);

// Paces the sending of the messages of one split buffer.
//
//   Idle --Start--> Ready --(Next: kSend)--> caller sends --MessageSent-->
//   AwaitingDone --MessageDone--> Pausing --(delay passed)--> Ready ...
//   after the last message is done: Finished.
//   Fail and Cancel end it from any state before Finished.
//
// The pause runs from the moment the output reported the message done (it
// has left the port), so a slow port does not eat into it. A message that
// is never reported done ends the sending after DoneTimeout.
class TSysexPacer {
 public:
  using Clock = std::chrono::steady_clock;
  using Milliseconds = std::chrono::milliseconds;

  enum class TState { Idle, Ready, AwaitingDone, Pausing, Finished, Failed, Cancelled };

  struct TAction {
    enum class TKind {
      Send,  // send Bytes (message Index) now, then call MessageSent
      Wait,  // nothing to do before Until (or a done notice)
      Done,  // Finished, Failed or Cancelled
    };
    TKind Kind = TKind::Done;
    std::size_t Index = 0;
    std::span<const std::uint8_t> Bytes;
    Clock::time_point Until{};
  };

  // The buffer must outlive the pacer and stay unchanged while it sends (no
  // reception into the dump buffer meanwhile); the split must come from it.
  TSysexPacer(std::span<const std::uint8_t> buffer, TSysexSplit split, Milliseconds delay);

  // The text of a refusal before anything is sent ("" when the sending may
  // start): no complete message, or a message too long to send in one piece.
  std::string Refusal() const;

  void Start(Clock::time_point now);
  TAction Next(Clock::time_point now);
  void MessageSent(Clock::time_point now);
  void MessageDone(Clock::time_point now);
  // Stops; FailureText names the message: "Message 3 of 12 was not sent: ...".
  void Fail(const std::string& reason);
  void Cancel();

  TState State() const noexcept { return state_; }
  bool Active() const noexcept {
    return state_ == TState::Ready || state_ == TState::AwaitingDone || state_ == TState::Pausing;
  }
  std::size_t MessagesSent() const noexcept { return sent_; }
  std::size_t BytesSent() const noexcept { return bytesSent_; }
  std::size_t MessageCount() const noexcept { return split_.Messages.size(); }
  std::size_t ByteCount() const noexcept { return split_.MessageBytes; }
  const TSysexSplit& Split() const noexcept { return split_; }
  const std::string& FailureText() const noexcept { return failure_; }
  // "12 messages, 3456 bytes sent" and what was left out of the buffer.
  std::string SummaryText() const;

  // How long a sent message may take to be reported done.
  static Milliseconds DoneTimeout(std::size_t bytes);

 private:
  std::span<const std::uint8_t> buffer_;
  TSysexSplit split_;
  Milliseconds delay_;
  TState state_ = TState::Idle;
  std::size_t next_ = 0;  // index of the message to send next
  std::size_t sent_ = 0;
  std::size_t bytesSent_ = 0;
  Clock::time_point until_{};  // end of the pause, or deadline of the done notice
  std::string failure_;
};

}  // namespace korvane
