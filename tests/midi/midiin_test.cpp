#include "midi/midiin.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "midi/port_support.h"
#include "platform/scripted/scripted_driver.h"

namespace korvane {
namespace {

using test::RaisedText;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

using Bytes = std::vector<std::uint8_t>;

// Copies SysexSize bytes starting at SysexData. A short event has SysexSize 0, so it gives an
// empty vector.
Bytes SysexBytes(const TMyMidiEvent& event) {
  return Bytes(event.SysexData, event.SysexData + event.SysexSize);
}

// Handlers as the main window has them: counts the calls and, unless told
// not to, takes every waiting event.
struct Receiver {
  // Owns every event the input handler took, in the order it took them.
  std::vector<std::unique_ptr<TMyMidiEvent>> events;
  int inputCalls = 0;
  int overflows = 0;

  // With take false the handler only counts calls and leaves events in the ring, so a small ring
  // fills up; the overflow tests depend on this. Both lambdas capture this, so the Receiver must
  // stay alive while the port can still call them.
  void Attach(TMidiInput& port, bool take = true) {
    port.OnMidiInput = [this, take](TMidiInput& sender) {
      // Counts every notice, including one that finds the ring already emptied by an earlier call.
      ++inputCalls;
      while (take && sender.EventCount() > 0) events.push_back(sender.TakeEvent());
    };
    port.OnOverflow = [this](TMidiInput&) { ++overflows; };
  }
};

class InputPort : public ::testing::Test {
 protected:
  // Four inputs and no outputs. Numbers 2 and 3 share the name "Dup", so name lookup has to choose
  // between them.
  ScriptedDriver driver{{"In A", "In B", "Dup", "Dup"}, {}};

  // An open, started port with small buffers.
  void OpenSmall(TMidiInput& port, std::uint16_t capacity, std::uint16_t count,
                 std::uint16_t size) {
    // All four settings come before Open because sysex buffer size and count raise while the port
    // is open. Capacity is the ring's slot count.
    port.SetCapacity(capacity);
    port.SetSysexBufferCount(count);
    port.SetSysexBufferSize(size);
    port.Open();
    // An ASSERT inside a helper returns only from the helper. The calling test still goes on, but
    // it is already marked failed.
    ASSERT_EQ(port.State(), TPortState::stOpen);
    port.Start();
  }
};

// The constructor selects device 0 and copies its capabilities into the port. The defaults are a
// capacity of 1024, sixteen sysex buffers of 4096 bytes, and SysexOnly off.
TEST(InputPortConstruction, TakesDeviceZeroAndTheInitialSettings) {
  ScriptedDriver driver;
  driver.AddInput({.name = "Keys", .manufacturerId = 7, .productId = 9, .driverVersion = 0x0203});
  driver.AddInput({.name = "Pads"});
  TMidiInput port(driver);
  EXPECT_EQ(port.DeviceID(), 0);
  EXPECT_EQ(port.ProductName(), "Keys");
  EXPECT_EQ(port.ManufacturerID(), 7);
  EXPECT_EQ(port.ProductID(), 9);
  EXPECT_EQ(port.DriverVersion(), 0x0203u);
  EXPECT_EQ(port.DeviceCount(), 2);
  EXPECT_EQ(port.Capacity(), 1024);
  EXPECT_EQ(port.SysexBufferSize(), 4096);
  EXPECT_EQ(port.SysexBufferCount(), 16);
  EXPECT_FALSE(port.SysexOnly());
  EXPECT_EQ(port.State(), TPortState::stClosed);
  EXPECT_EQ(port.Error(), 0);

  // A closed port gives nothing and does nothing.
  driver.ClearCalls();
  EXPECT_EQ(port.EventCount(), 0);
  EXPECT_EQ(port.TakeEvent(), nullptr);
  port.Start();
  port.Close();
  // Start and Close on a closed port raise nothing and make no driver call.
  EXPECT_THAT(driver.CallTexts(), IsEmpty());
}

TEST(InputPortConstruction, WithoutAnyInputDeviceRaisesInvalidDeviceId) {
  ScriptedDriver driver;
  // With no input at all, selecting device 0 inside the constructor already raises, so no port
  // object can exist.
  EXPECT_EQ(RaisedText<EMidiInputError>([&] { TMidiInput port(driver); }), "Invalid device ID");
}

struct SelectionCase {
  const char* name;
  std::function<void(ScriptedDriver&, TMidiInput&)> act;
  // Expected state after act: the text raised (if any), DeviceID, ProductName and Error. A failed
  // selection leaves the earlier number and name in place.
  std::string raised;  // "" when nothing is raised
  std::uint16_t deviceId;
  std::string product;
  std::uint16_t error = 0;
};

TEST_F(InputPort, SelectionByNumberAndByName) {
  const std::string notReady = MidiResultText(kMidiErrNotReady);
  // Number 4 with four devices is out of range, since valid numbers are 0 to 3. It raises and
  // keeps device 0 and "In A". Name matching is case-sensitive. A shared name resolves to the
  // lower number, 2.
  const SelectionCase cases[] = {
      {"number", [](auto&, auto& p) { p.SetDeviceID(1); }, "", 1, "In B"},
      {"number equal to the device count", [](auto&, auto& p) { p.SetDeviceID(4); },
       "Invalid device ID", 0, "In A"},
      {"name", [](auto&, auto& p) { p.SetProductName("In B"); }, "", 1, "In B"},
      {"name in another letter case", [](auto&, auto& p) { p.SetProductName("in b"); },
       "MIDI Input Device in b not installed ", 0, "In A"},
      {"unknown name", [](auto&, auto& p) { p.SetProductName("Out A"); },
       "MIDI Input Device Out A not installed ", 0, "In A"},
      {"shared name picks the lower number", [](auto&, auto& p) { p.SetProductName("Dup"); }, "", 2,
       "Dup"},
      {"vanished device by name",
       [](auto& d, auto& p) {
         // After device 1 is selected and then removed, naming it raises Invalid device ID rather
         // than the not-installed text. Number 1 and "In B" are kept.
         p.SetDeviceID(1);
         d.RemoveInput(1);
         p.SetProductName("In B");
       },
       "Invalid device ID", 1, "In B"},
      {"vanished device by number",
       [](auto& d, auto& p) {
         // Removing device 3 leaves three devices, so selecting number 3 again is out of range.
         // The old number and name stay.
         p.SetDeviceID(3);
         d.RemoveInput(3);
         p.SetDeviceID(3);
       },
       "Invalid device ID", 3, "Dup"},
      {"capability query fails: number stays, the rest doesn't change",
       [](auto& d, auto& p) {
         // The number is stored even though its capability query fails. The name is not updated,
         // and the driver's code goes to Error.
         d.Fail("midiInGetDevCaps", kMidiErrNotReady);
         p.SetDeviceID(1);
       },
       notReady, 1, "In A", kMidiErrNotReady},
      {"capability query fails during the name search",
       [](auto& d, auto& p) {
         d.Fail("midiInGetDevCaps", kMidiErrNotReady, 1, 1);
         p.SetProductName("In B");
       },
       notReady, 0, "In A", kMidiErrNotReady},
      {"name with no device left is a range error",
       [](auto& d, auto& p) {
         // Four removals at index 0 leave no input, so the name search raises a range check error
         // instead of the not-installed message.
         for (int i = 0; i < 4; ++i) d.RemoveInput(0);
         p.SetProductName("In A");
       },
       "other: Range check error", 0, "In A"},
      {"name while loading does nothing",
       [](auto&, auto& p) {
         // While loading, setting a name neither raises nor changes the selection.
         p.SetLoading(true);
         p.SetProductName("In B");
       },
       "", 0, "In A"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh driver, so removals and scheduled failures do not carry over to the
    // next case.
    ScriptedDriver local{{"In A", "In B", "Dup", "Dup"}, {}};
    TMidiInput port(local);
    // RaisedText gives an empty string when nothing is raised, which lets one check cover both
    // outcomes.
    EXPECT_EQ(RaisedText<EMidiInputError>([&] { c.act(local, port); }), c.raised);
    EXPECT_EQ(port.DeviceID(), c.deviceId);
    EXPECT_EQ(port.ProductName(), c.product);
    EXPECT_EQ(port.Error(), c.error);
  }
}

TEST_F(InputPort, NameWhileLoadingQueriesNoDevice) {
  TMidiInput port(driver);
  port.SetLoading(true);
  driver.ClearCalls();
  // "Gone" names no device. It raises nothing because no device is queried while loading.
  port.SetProductName("Gone");
  EXPECT_THAT(driver.CallTexts(), IsEmpty());
}

TEST_F(InputPort, SettingsThatCannotChangeWhileOpen) {
  struct Case {
    std::function<void(TMidiInput&)> act;
    const char* raised;
  };
  // Each text must match exactly, including the lower-case "count" in the buffer-count message.
  // Capacity raises nothing because the ring is only built by Open.
  const Case cases[] = {
      {[](auto& p) { p.SetDeviceID(1); }, "Change to DeviceID while device was open"},
      {[](auto& p) { p.SetProductName("In B"); }, "Change to ProductName while device was open"},
      {[](auto& p) { p.SetSysexBufferSize(16); },
       "Change to SysexBufferSize while device was open"},
      {[](auto& p) { p.SetSysexBufferCount(2); },
       "Change to SysexBuffercount while device was open"},
      {[](auto& p) { p.SetCapacity(8); }, ""},  // takes effect at the next Open
  };
  TMidiInput port(driver);
  port.Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raised);
    EXPECT_EQ(RaisedText<EMidiInputError>([&] { c.act(port); }), c.raised);
  }
  // None of the refused settings took effect.
  EXPECT_EQ(port.DeviceID(), 0);
  EXPECT_EQ(port.ProductName(), "In A");
  EXPECT_EQ(port.SysexBufferSize(), 4096);
  EXPECT_EQ(port.SysexBufferCount(), 16);
  EXPECT_EQ(port.State(), TPortState::stOpen);
}

// Open calls the driver in a fixed order. It opens the device, prepares every sysex buffer, and
// only then queues them all. Close resets the device, unprepares each buffer and closes it.
TEST_F(InputPort, OpenStartAndCloseCallTheDriverInOrder) {
  TMidiInput port(driver);
  port.SetSysexBufferCount(2);
  port.SetCapacity(8);
  driver.ClearCalls();
  port.Open();
  EXPECT_THAT(driver.DeviceCallTexts(),
              ElementsAre("midiInOpen(0)", "midiInPrepareHeader()", "midiInPrepareHeader()",
                          "midiInAddBuffer()", "midiInAddBuffer()"));
  ASSERT_EQ(port.State(), TPortState::stOpen);
  ASSERT_NE(port.Ring(), nullptr);
  // The ring gets exactly Capacity slots.
  EXPECT_EQ(port.Ring()->SlotCount, 8);
  ASSERT_NE(port.CallbackRecord(), nullptr);
  // The callback record ties the ring to the port's window, so the driver callback can both store
  // events and post notices.
  EXPECT_EQ(port.CallbackRecord()->Ring, port.Ring());
  EXPECT_EQ(port.CallbackRecord()->Window, port.Window());
  ASSERT_EQ(port.SysexBuffers()->size(), 2u);
  EXPECT_EQ(driver.QueuedBuffers(), 2u);
  std::vector<MIDIHDR*> headers;
  for (const auto& buffer : *port.SysexBuffers()) {
    // Each header's dwUser holds the address of the buffer object that owns it. A header the
    // driver hands back can then be traced to its buffer.
    EXPECT_EQ(buffer->Header->dwUser, reinterpret_cast<std::uintptr_t>(buffer.get()));
    headers.push_back(buffer->Header);
  }

  driver.ClearCalls();
  port.Start();
  EXPECT_THAT(driver.DeviceCallTexts(), ElementsAre("midiInStart()"));

  Receiver receiver;
  receiver.Attach(port);
  TCallbackRecord* record = port.CallbackRecord();
  driver.ClearCalls();
  port.Close();
  EXPECT_THAT(driver.DeviceCallTexts(), ElementsAre("midiInReset()", "midiInUnprepareHeader()",
                                                    "midiInUnprepareHeader()", "midiInClose()"));
  // Calls() holds the same calls as DeviceCallTexts here: index 0 is the reset, and 1 and 2 are
  // the unprepares.
  auto calls = driver.Calls();
  EXPECT_EQ(calls[1].header, headers[0]);  // unprepared in list order
  EXPECT_EQ(calls[2].header, headers[1]);
  EXPECT_EQ(port.State(), TPortState::stClosed);
  EXPECT_EQ(port.Handle(), 0u);
  EXPECT_EQ(port.Ring(), nullptr);
  EXPECT_EQ(port.SysexBuffers(), nullptr);
  // The record survives Close and is reused by the next Open, as checked below. Closing frees only
  // the ring and the buffers.
  EXPECT_EQ(port.CallbackRecord(), record);  // kept for the next Open
  EXPECT_FALSE(driver.InputOpen());

  // The reset handed both buffers back through the callback; the port was
  // already closed and calls nothing.
  driver.SyncAndProcess();
  EXPECT_EQ(receiver.inputCalls, 0);

  port.Open();
  EXPECT_EQ(port.State(), TPortState::stOpen);
  EXPECT_EQ(port.CallbackRecord(), record);
}

// The destructor closes an open port with the same sequence as Close. With one buffer there is one
// unprepare.
TEST_F(InputPort, DestroyingAnOpenPortClosesIt) {
  {
    TMidiInput port(driver);
    port.SetSysexBufferCount(1);
    port.Open();
    driver.ClearCalls();
  }
  EXPECT_THAT(driver.DeviceCallTexts(),
              ElementsAre("midiInReset()", "midiInUnprepareHeader()", "midiInClose()"));
  EXPECT_FALSE(driver.InputOpen());
}

struct OpenFailureCase {
  const char* name;
  // Sets up a failure on the driver or a bad setting on the port before Open is called.
  std::function<void(ScriptedDriver&, TMidiInput&)> arrange;
  std::uint16_t error;
};

// Open raises nothing on any of these failures. It records the driver code, or 0 for the capacity
// case, and rolls back to a closed port with no ring, record or buffers.
TEST_F(InputPort, OpenAbsorbsEveryFailureAndLeavesNothingAtTheDriver) {
  const OpenFailureCase cases[] = {
      {"device held elsewhere", [](auto& d, auto&) { d.Fail("midiInOpen", kMidiErrAllocated); },
       kMidiErrAllocated},
      {"second buffer can't be prepared",
       [](auto& d, auto&) { d.Fail("midiInPrepareHeader", kMidiErrNoMemory, 1, 1); },
       kMidiErrNoMemory},
      {"second buffer can't be queued",
       [](auto& d, auto&) { d.Fail("midiInAddBuffer", kMidiErrNotReady, 1, 1); }, kMidiErrNotReady},
      {"Capacity 5,462 is a range error", [](auto&, auto& p) { p.SetCapacity(5462); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver local{{"In A"}, {}};
    TMidiInput port(local);
    // Three buffers, so a failure at the second one also has a buffer that was already prepared
    // before it.
    port.SetSysexBufferCount(3);
    c.arrange(local, port);
    EXPECT_NO_THROW(port.Open());
    EXPECT_EQ(port.State(), TPortState::stClosed);
    EXPECT_EQ(port.Error(), c.error);
    EXPECT_EQ(port.Ring(), nullptr);
    EXPECT_EQ(port.CallbackRecord(), nullptr);
    EXPECT_EQ(port.SysexBuffers(), nullptr);
    EXPECT_FALSE(local.InputOpen());  // closed again after a late failure

    // Start does nothing on the port that didn't open, and no event arrives.
    local.ClearCalls();
    port.Start();
    // A message fed to a device that never opened adds no event.
    local.FeedShort(0x90);
    EXPECT_EQ(port.EventCount(), 0);
    EXPECT_THAT(local.DeviceCallTexts(), IsEmpty());

    // The next Open makes everything anew.
    local.ClearFailures();
    // Brings the range-error case back to a valid capacity so that its reopen can succeed too.
    port.SetCapacity(16);
    port.Open();
    EXPECT_EQ(port.State(), TPortState::stOpen);
    EXPECT_EQ(local.QueuedBuffers(), 3u);
  }
}

// Open on a port that is already open returns at once, without touching the driver. The record,
// ring and event flow stay as they were.
TEST_F(InputPort, OpenOnAnOpenPortChangesNothing) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port);
  port.Open();
  port.Start();
  TCallbackRecord* record = port.CallbackRecord();
  TEventRing* ring = port.Ring();
  // Were the device opened again, this failure would release the record the
  // open device calls back with.
  driver.Fail("midiInOpen", kMidiErrAllocated, ScriptedDriver::kAlways);
  driver.ClearCalls();
  port.Open();
  EXPECT_THAT(driver.DeviceCallTexts(), IsEmpty());
  EXPECT_EQ(port.State(), TPortState::stOpen);
  EXPECT_EQ(port.CallbackRecord(), record);
  EXPECT_EQ(port.Ring(), ring);
  // Note-on 0x90 0x3C 0x40 still reaches the handler through the ring from the first Open.
  driver.FeedShort(0x403C90);
  driver.SyncAndProcess();
  ASSERT_EQ(receiver.events.size(), 1u);
}

struct CloseFailureCase {
  const char* name;
  const char* function;
  // The device calls Close made before it stopped, the failing call included.
  std::vector<std::string> calls;  // what Close got to
};

// Close raises the driver text at the failing step and makes no further device calls. The port is
// still closed, with the code in Error and no events left. The next Open succeeds, queues both
// buffers again, and a later Close leaves the device closed.
TEST_F(InputPort, CloseStopsAtAFailingStepAndTheNextOpenFinishesTheJob) {
  const CloseFailureCase cases[] = {
      {"reset", "midiInReset", {"midiInReset()"}},
      {"unprepare", "midiInUnprepareHeader", {"midiInReset()", "midiInUnprepareHeader()"}},
      {"close",
       "midiInClose",
       {"midiInReset()", "midiInUnprepareHeader()", "midiInUnprepareHeader()", "midiInClose()"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedDriver local{{"In A"}, {}};
    TMidiInput port(local);
    port.SetSysexBufferCount(2);
    port.Open();
    local.Fail(c.function, kMidiErrNotReady);
    local.ClearCalls();
    EXPECT_EQ(RaisedText<EMidiInputError>([&] { port.Close(); }), MidiResultText(kMidiErrNotReady));
    EXPECT_EQ(local.DeviceCallTexts(), c.calls);
    EXPECT_EQ(port.State(), TPortState::stClosed);
    EXPECT_EQ(port.Error(), kMidiErrNotReady);
    EXPECT_EQ(port.EventCount(), 0);

    port.Open();
    EXPECT_EQ(port.State(), TPortState::stOpen);
    EXPECT_EQ(local.QueuedBuffers(), 2u);
    port.Close();
    EXPECT_FALSE(local.InputOpen());
  }
}

TEST_F(InputPort, DriverErrorsRaiseTheDriversText) {
  struct Case {
    MidiResult code;
    std::string text;
  };
  // Known codes are raised as MidiResultText's text. An unknown code such as 1234 gives a generic
  // out-of-range text, while Error keeps the raw code.
  const Case cases[] = {
      {kMidiErrNotReady, MidiResultText(kMidiErrNotReady)},
      {kMidiErrDeviceGone, MidiResultText(kMidiErrDeviceGone)},
      {1234, "Specified error number is out of range"},
  };
  TMidiInput port(driver);
  port.Open();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    driver.Fail("midiInStart", c.code);
    EXPECT_EQ(RaisedText<EMidiInputError>([&] { port.Start(); }), c.text);
    EXPECT_EQ(port.Error(), c.code);
  }
}

TEST_F(InputPort, ShortMessagesArriveInOrderWithTheirTimeStamps) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port);
  port.Open();
  port.Start();
  // The packed word carries status in the low byte, then data 1, then data 2. 0xAB403C90 yields
  // 0x90, 0x3C, 0x40, and 0xAB is discarded. The second argument is the time stamp.
  driver.FeedShort(0xAB403C90, 10);  // bits 24-31 are no part of the message
  driver.FeedShort(0x006407B1, 11);
  driver.FeedShort(0x000000F8, 12);
  driver.SyncAndProcess();
  // The first notice's handler took all three; the other notices find none.
  EXPECT_EQ(receiver.inputCalls, 1);
  ASSERT_EQ(receiver.events.size(), 3u);
  struct Expected {
    std::uint8_t status, data1, data2;
    std::uint32_t time;
  };
  const Expected expected[] = {{0x90, 0x3C, 0x40, 10}, {0xB1, 0x07, 0x64, 11}, {0xF8, 0, 0, 12}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& event = *receiver.events[i];
    EXPECT_EQ(event.StatusByte, expected[i].status);
    EXPECT_EQ(event.DataByte1, expected[i].data1);
    EXPECT_EQ(event.DataByte2, expected[i].data2);
    EXPECT_EQ(event.TimeStamp, expected[i].time);
    // Short events carry no sysex data.
    EXPECT_EQ(event.SysexData, nullptr);
    EXPECT_EQ(event.SysexSize, 0);
  }
}

TEST_F(InputPort, SysexOnlyDropsShortMessagesFromTheNextOneOn) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port);
  port.Open();
  port.Start();
  // Takes effect while open, from the very next message.
  port.SetSysexOnly(true);
  driver.FeedShort(0x403C90);
  driver.SyncAndProcess();
  // A dropped short message posts no notice, so the handler is not called at all.
  EXPECT_EQ(receiver.inputCalls, 0);  // dropped without a notice
  driver.FeedSysex({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7});
  driver.SyncAndProcess();
  ASSERT_EQ(receiver.events.size(), 1u);
  EXPECT_EQ(SysexBytes(*receiver.events[0]), (Bytes{0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));

  port.SetSysexOnly(false);
  driver.FeedShort(0x403C90);
  driver.SyncAndProcess();
  ASSERT_EQ(receiver.events.size(), 2u);
  EXPECT_EQ(receiver.events[1]->StatusByte, 0x90);

  // Set while closed, it holds from the next Open on.
  port.Close();
  port.SetSysexOnly(true);
  port.Open();
  port.Start();
  driver.FeedShort(0x403C90);
  driver.SyncAndProcess();
  EXPECT_EQ(receiver.events.size(), 2u);
}

TEST_F(InputPort, CapacityLimits) {
  struct Case {
    std::uint16_t capacity;
    bool opens;
    bool ring;
  };
  // Capacity 0 opens without a ring. 5461 is the largest value that opens, and 5462 fails Open.
  const Case cases[] = {
      {0, true, false}, {1, true, true}, {5461, true, true}, {5462, false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.capacity);
    TMidiInput port(driver);
    Receiver receiver;
    receiver.Attach(port);
    port.SetCapacity(c.capacity);
    port.Open();
    EXPECT_EQ(port.State() == TPortState::stOpen, c.opens);
    EXPECT_EQ(port.Ring() != nullptr, c.ring);
    if (c.ring) {
      EXPECT_EQ(port.Ring()->SlotCount, c.capacity);
    }
    port.Start();
    driver.FeedShort(0x403C90);
    driver.SyncAndProcess();
    // Without a ring nothing is stored, notified or taken.
    EXPECT_EQ(receiver.events.size(), c.ring ? 1u : 0u);
    EXPECT_EQ(receiver.overflows, 0);
    // The handler has already taken the event, or there was no ring, so nothing remains.
    EXPECT_EQ(port.TakeEvent(), nullptr);
  }
}

TEST_F(InputPort, LongSysexArrivesBufferByBufferWithEveryByteIntact) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port);
  // Capacity 16 with four sysex buffers of 4 bytes each.
  OpenSmall(port, 16, 4, 4);
  const Bytes message = {0xF0, 0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0x12, 0xF7};
  // A 10-byte dump with 4-byte buffers arrives as pieces of 4, 4 and 2 bytes. Each piece becomes
  // its own event with the same time stamp 77.
  driver.FeedSysex(message, 77);
  driver.SyncAndProcess();
  ASSERT_EQ(receiver.events.size(), 3u);
  Bytes joined;
  const std::uint16_t sizes[] = {4, 4, 2};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const auto& event = *receiver.events[i];
    EXPECT_EQ(event.StatusByte, 0xF0);  // also for the pieces that don't begin with F0
    EXPECT_EQ(event.DataByte1, 0);
    EXPECT_EQ(event.DataByte2, 0);
    EXPECT_EQ(event.SysexSize, sizes[i]);
    EXPECT_EQ(event.TimeStamp, 77u);
    Bytes piece = SysexBytes(event);
    joined.insert(joined.end(), piece.begin(), piece.end());
  }
  EXPECT_EQ(joined, message);
  // Each buffer went back to the driver once its piece was copied out, so all four are queued
  // again.
  EXPECT_EQ(driver.QueuedBuffers(), 4u);  // each went back once copied
}

TEST_F(InputPort, BuffersCycleBackSoSysexInputNeverRunsDry) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port);
  // Only two 8-byte buffers, so the ten dumps below depend on every buffer being queued again
  // after its event is taken.
  OpenSmall(port, 16, 2, 8);
  for (std::uint8_t i = 0; i < 10; ++i) {
    driver.FeedSysex({0xF0, 0x7D, i, 0xF7}, i);
    driver.SyncAndProcess();
  }
  ASSERT_EQ(receiver.events.size(), 10u);
  for (std::uint8_t i = 0; i < 10; ++i)
    EXPECT_EQ(SysexBytes(*receiver.events[i]), (Bytes{0xF0, 0x7D, i, 0xF7}));
  EXPECT_EQ(driver.QueuedBuffers(), 2u);
  // The driver had a queued buffer for every byte of every dump.
  EXPECT_EQ(driver.DroppedSysexBytes(), 0u);
}

TEST_F(InputPort, NoSysexBuffersMeansNoSysexInput) {
  // A count of 0 or a size of 0 each leave the port with no buffer list, and a fed dump then
  // produces no event.
  for (std::uint16_t count : std::initializer_list<std::uint16_t>{0, 1}) {
    TMidiInput port(driver);
    Receiver receiver;
    receiver.Attach(port);
    port.SetSysexBufferCount(count);
    port.SetSysexBufferSize(count == 0 ? 16 : 0);  // either one 0 is enough
    port.Open();
    port.Start();
    EXPECT_EQ(port.SysexBuffers(), nullptr);
    driver.FeedSysex({0xF0, 0x01, 0xF7});
    driver.SyncAndProcess();
    EXPECT_THAT(receiver.events, IsEmpty());
  }
}

TEST_F(InputPort, AFailedGiveBackLeavesTheEventWaiting) {
  TMidiInput port(driver);
  OpenSmall(port, 16, 2, 8);
  driver.FeedSysex({0xF0, 0x01, 0xF7});
  // Sync without processing stores the event in the ring, but its notice is not dispatched.
  driver.Sync();
  driver.Fail("midiInAddBuffer", kMidiErrNotReady);
  // TakeEvent raises when the driver refuses the buffer back, yet the event stays in the ring.
  EXPECT_EQ(RaisedText<EMidiInputError>([&] { port.TakeEvent(); }),
            MidiResultText(kMidiErrNotReady));
  EXPECT_EQ(port.Error(), kMidiErrNotReady);
  EXPECT_EQ(port.EventCount(), 1);
  // The retry returns the event and queues its buffer, which brings the queue back to two.
  auto event = port.TakeEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(SysexBytes(*event), (Bytes{0xF0, 0x01, 0xF7}));
  EXPECT_EQ(port.EventCount(), 0);
  EXPECT_EQ(driver.QueuedBuffers(), 2u);
}

// Uses a single ring slot, and the handler leaves events in place. Every message after the first
// is dropped, reported once through OnOverflow, and never reaches OnMidiInput.
TEST_F(InputPort, OverflowReportsEachDroppedEventAndLendsItsBufferAgain) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port, /*take=*/false);
  OpenSmall(port, 1, 2, 8);
  driver.FeedSysex({0xF0, 0x0A, 0xF7});  // fills the one slot
  driver.SyncAndProcess();
  // The first dump's buffer stays out with its event until that event is taken.
  EXPECT_EQ(driver.QueuedBuffers(), 1u);
  // Each of these is dropped; the buffer comes with the notice and goes back
  // to the driver, so the second message still finds one.
  driver.FeedSysex({0xF0, 0x0B, 0xF7});
  driver.SyncAndProcess();
  driver.FeedSysex({0xF0, 0x0C, 0xF7});
  driver.SyncAndProcess();
  driver.FeedShort(0x403C90);
  driver.SyncAndProcess();
  // Three drops: two dumps and one short message.
  EXPECT_EQ(receiver.overflows, 3);
  EXPECT_EQ(receiver.inputCalls, 1);  // never for a dropped event
  EXPECT_EQ(driver.DroppedSysexBytes(), 0u);
  EXPECT_EQ(driver.QueuedBuffers(), 1u);

  // Taking the event copies its bytes and queues its buffer again, so two are queued and the next
  // dump gets through.
  auto first = port.TakeEvent();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(SysexBytes(*first), (Bytes{0xF0, 0x0A, 0xF7}));
  EXPECT_EQ(driver.QueuedBuffers(), 2u);
  driver.FeedSysex({0xF0, 0x0D, 0xF7});
  driver.SyncAndProcess();
  auto next = port.TakeEvent();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(SysexBytes(*next), (Bytes{0xF0, 0x0D, 0xF7}));
}

// A driver refusal while an overflow notice hands a dropped dump's buffer back raises nothing. The
// code goes to Error.
TEST_F(InputPort, ABufferTheDriverRefusesBackIsToldInErrorNotRaised) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port, /*take=*/false);
  OpenSmall(port, 1, 2, 8);
  driver.FeedSysex({0xF0, 0x0A, 0xF7});
  driver.SyncAndProcess();
  driver.Fail("midiInAddBuffer", kMidiErrNotReady);
  driver.FeedSysex({0xF0, 0x0B, 0xF7});  // dropped; its buffer cannot go back
  driver.Sync();
  EXPECT_NO_THROW(MessageQueue::Instance().ProcessMessages());
  EXPECT_EQ(receiver.overflows, 1);
  EXPECT_EQ(port.Error(), kMidiErrNotReady);
  // One buffer is held by the waiting event and the driver refused the other, so none is queued.
  EXPECT_EQ(driver.QueuedBuffers(), 0u);
}

// Every way a message can be lost on the way in is counted where it happens,
// and the counts outlive the session they happened in.
TEST_F(InputPort, EachKindOfLossIsCounted) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port, /*take=*/false);
  OpenSmall(port, 1, 2, 8);
  // Orders the four counters as ring overflows, notices not posted, buffers kept and driver drops.
  auto counts = [&port] {
    const TMidiInput::TLossCounts c = port.LossCounts();
    return std::vector<std::uint64_t>{c.RingOverflows, c.NoticesNotPosted, c.BuffersKept,
                                      c.DriverDrops};
  };
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{0, 0, 0, 0}));

  // With one slot and no taking, the second note finds the ring full, which gives 1,0,0,0.
  driver.FeedShort(0x403C90);  // fills the one slot
  driver.FeedShort(0x403E90);  // dropped: the ring is full
  driver.SyncAndProcess();
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{1, 0, 0, 0}));

  // A dropped dump whose buffer the driver will not take back.
  driver.Fail("midiInAddBuffer", kMidiErrNotReady);
  // This dump is dropped and its buffer cannot go back, so both ring overflows and buffers kept
  // rise: 2,0,1,0.
  driver.FeedSysex({0xF0, 0x0B, 0xF7});
  driver.SyncAndProcess();
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{2, 0, 1, 0}));

  // A queue that takes no more notices: the overflow notice is lost too.
  MessageQueue& queue = MessageQueue::Instance();
  std::size_t filled = 0;
  while (queue.Post(port.Window(), 0x7FFF, 0, 0)) ++filled;
  ASSERT_GT(filled, 0u);
  // Dropped on a full ring, and its overflow notice cannot be posted, giving 3,1,1,0.
  driver.FeedShort(0x403C80);
  driver.Sync();
  queue.ProcessMessages();
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{3, 1, 1, 0}));

  // Messages the driver itself had to drop.
  port.TakeEvent();
  // MIM_LOST reports 2 messages dropped inside the driver, which are added to DriverDrops.
  driver.FeedRaw(MIM_LOST, 2, 0);
  driver.SyncAndProcess();
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{3, 1, 1, 2}));
  // The total is 3+1+1+2 = 7.
  EXPECT_EQ(port.LossCounts().Total(), 7u);

  port.Close();
  OpenSmall(port, 1, 2, 8);
  // The counters survive Close and a new Open.
  EXPECT_EQ(counts(), (std::vector<std::uint64_t>{3, 1, 1, 2}));
}

TEST_F(InputPort, OverflowNoticeFromBeforeCloseNeverTouchesTheNextSession) {
  TMidiInput port(driver);
  Receiver receiver;
  receiver.Attach(port, /*take=*/false);
  OpenSmall(port, 1, 2, 8);
  driver.FeedSysex({0xF0, 0x0A, 0xF7});
  // This dump is dropped, and the posted overflow notice carries its buffer.
  driver.FeedSysex({0xF0, 0x0B, 0xF7});  // dropped: its notice carries the buffer
  driver.Sync();                         // ...and waits, not yet dispatched
  port.Close();
  port.Open();  // new buffers, quite possibly at the old addresses
  port.Start();
  driver.ClearCalls();
  // Dispatched after a Close and reopen, the old notice calls no handler and queues no buffer.
  // Both new buffers stay queued.
  EXPECT_NO_THROW(MessageQueue::Instance().ProcessMessages());
  EXPECT_EQ(receiver.overflows, 0);
  EXPECT_EQ(receiver.inputCalls, 0);
  EXPECT_THAT(driver.DeviceCallTexts(), IsEmpty());
  EXPECT_EQ(driver.QueuedBuffers(), 2u);

  // The new session still works once the stale notice is gone.
  driver.FeedSysex({0xF0, 0x0C, 0xF7});
  driver.SyncAndProcess();
  auto event = port.TakeEvent();
  ASSERT_NE(event, nullptr);
  EXPECT_EQ(SysexBytes(*event), (Bytes{0xF0, 0x0C, 0xF7}));
}

}  // namespace
}  // namespace korvane
