/*
 * Splits a dump buffer into complete F0…F7 spans, keeps the pause between messages in the
 * settings, and runs the pacer's state machine. The caller calls Start once, then Next on each
 * tick. It calls MessageSent after sending what Next returned, and MessageDone when the port
 * reports the message done. On its own, Next only moves Pausing to Ready or AwaitingDone to
 * Failed. Progress lives in next_, sent_ and bytesSent_, and until_ holds the pause end or the
 * done deadline, depending on the state.
 */
#include "monitor/core/sysexsend.h"

#include <algorithm>

#include "monitor/core/inifile.h"

namespace korvane {

TSysexSplit SplitSysex(std::span<const std::uint8_t> buffer) {
  TSysexSplit split;
  bool inMessage = false;
  std::size_t start = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const std::uint8_t byte = buffer[i];
    // Outside a message only F0 starts one; every other byte there counts as skipped.
    if (!inMessage) {
      if (byte == 0xF0) {
        inMessage = true;
        start = i;
      } else {
        ++split.SkippedBytes;
      }
      continue;
    }
    if (byte < 0x80) continue;
    if (byte == 0xF7) {
      // For example, F0 41 10 F7 beginning at offset 2 gives the span {2, 4}.
      const std::size_t size = i + 1 - start;
      split.Messages.push_back({start, size});
      split.MessageBytes += size;
      inMessage = false;
      continue;
    }
    // Any other status byte ends the message before its F7.
    ++split.Broken;
    // The broken message's bytes, from its F0 up to the breaking byte, count as skipped. A new F0
    // is not skipped and starts the next message here. For example, F0 01 02 90 gives Broken 1 and
    // SkippedBytes 4.
    split.SkippedBytes += i - start;
    if (byte == 0xF0) {
      start = i;
    } else {
      ++split.SkippedBytes;
      inMessage = false;
    }
  }
  if (inMessage) {
    split.Unterminated = true;
    // The unfinished message counts from its F0 to the buffer's end.
    split.SkippedBytes += buffer.size() - start;
  }
  return split;
}

std::int32_t ReadSendDelay(const TIniText& ini) {
  const std::int32_t value = ini.ReadInteger(kKorvaneSection, kSendDelayKey, kSendDelayDefault);
  // A stored 5000 reads as 2000, and a negative value reads as 0.
  return std::clamp(value, kSendDelayMin, kSendDelayMax);
}

void WriteSendDelay(TIniText& ini, std::int32_t milliseconds) {
  ini.WriteInteger(kKorvaneSection, kSendDelayKey,
                   std::clamp(milliseconds, kSendDelayMin, kSendDelayMax));
}

TSysexPacer::TSysexPacer(std::span<const std::uint8_t> buffer, TSysexSplit split,
                         Milliseconds delay)
    : buffer_(buffer),
      split_(std::move(split)),
      delay_(std::clamp(delay, Milliseconds(kSendDelayMin), Milliseconds(kSendDelayMax))) {}

std::string TSysexPacer::Refusal() const {
  if (split_.Messages.empty()) return kNoValidSysexText;
  for (std::size_t i = 0; i < split_.Messages.size(); ++i) {
    // The first message that is too long is named by its 1-based number.
    if (split_.Messages[i].Size > kSysexSendLimit)
      return "Message " + std::to_string(i + 1) + " of " + std::to_string(split_.Messages.size()) +
             " is " + std::to_string(split_.Messages[i].Size) + " bytes long; at most " +
             std::to_string(kSysexSendLimit) +
             " bytes can be sent as one message. Nothing was sent.";
  }
  return "";
}

void TSysexPacer::Start(Clock::time_point now) {
  if (state_ != TState::Idle) return;
  // Only an Idle pacer starts. A refusal goes straight to Failed with the refusal as its text, so
  // Next then returns Done.
  if (!Refusal().empty()) {
    failure_ = Refusal();
    state_ = TState::Failed;
    return;
  }
  state_ = TState::Ready;
  until_ = now;
}

TSysexPacer::TAction TSysexPacer::Next(Clock::time_point now) {
  TAction action;
  switch (state_) {
    case TState::Pausing:
      // Once the pause has passed, the state becomes Ready and falls through, so the same call
      // already returns Send.
      if (now < until_) {
        action.Kind = TAction::TKind::Wait;
        action.Until = until_;
        return action;
      }
      state_ = TState::Ready;
      [[fallthrough]];
    case TState::Ready: {
      // Next returns the same Send on each call until MessageSent. next_ is in range here, because
      // MessageDone sets Finished when next_ reaches the count.
      const TSysexSpan& span = split_.Messages[next_];
      action.Kind = TAction::TKind::Send;
      action.Index = next_;
      action.Bytes = buffer_.subspan(span.Offset, span.Size);
      return action;
    }
    case TState::AwaitingDone:
      // A missed deadline fails through Fail; `action` keeps its default kind, Done.
      if (now >= until_) {
        Fail("the output port did not report it sent");
        return action;
      }
      action.Kind = TAction::TKind::Wait;
      action.Until = until_;
      return action;
    // Idle, Finished, Failed and Cancelled all give Done.
    default:
      return action;
  }
}

void TSysexPacer::MessageSent(Clock::time_point now) {
  // Ignored outside Ready, so a repeated call does not count the same message twice.
  if (state_ != TState::Ready) return;
  const std::size_t size = split_.Messages[next_].Size;
  ++sent_;
  bytesSent_ += size;
  ++next_;
  state_ = TState::AwaitingDone;
  // For example, a 1000-byte message has until 3000 ms later to be reported done.
  until_ = now + DoneTimeout(size);
}

void TSysexPacer::MessageDone(Clock::time_point now) {
  if (state_ != TState::AwaitingDone) return;
  // No pause follows the last message; the state goes straight to Finished.
  if (next_ == split_.Messages.size()) {
    state_ = TState::Finished;
    return;
  }
  state_ = TState::Pausing;
  // The pause counts from the done notice, not from the send.
  until_ = now + delay_;
}

void TSysexPacer::Fail(const std::string& reason) {
  if (!Active()) return;
  // Waiting for its done notice, the message in question is the one sent last.
  const std::size_t failed = state_ == TState::AwaitingDone ? next_ : next_ + 1;
  failure_ = "Message " + std::to_string(failed) + " of " + std::to_string(split_.Messages.size()) +
             " was not sent: " + reason;
  state_ = TState::Failed;
}

void TSysexPacer::Cancel() {
  if (Active()) state_ = TState::Cancelled;
}

std::string TSysexPacer::SummaryText() const {
  std::string text = std::to_string(sent_) + " of " + std::to_string(split_.Messages.size()) +
                     " messages (" + std::to_string(bytesSent_) + " of " +
                     std::to_string(split_.MessageBytes) + " bytes) sent";
  // The sentence is singular for exactly one skipped byte, plural above one, and absent at zero.
  if (split_.SkippedBytes == 1)
    text += "; 1 byte outside complete messages was left out";
  else if (split_.SkippedBytes > 1)
    text += "; " + std::to_string(split_.SkippedBytes) +
            " bytes outside complete messages were left out";
  return text;
}

TSysexPacer::Milliseconds TSysexPacer::DoneTimeout(std::size_t bytes) {
  // A DIN cable carries 3,125 bytes a second: a millisecond per byte leaves
  // room three times over, and two seconds for the slowest driver start.
  return Milliseconds(2000) + Milliseconds(static_cast<std::int64_t>(bytes));
}

}  // namespace korvane
