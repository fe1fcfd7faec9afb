// SPDX-License-Identifier: MIT
// The second form's show-time bracket: what windows and handlers see, in order, and that
// everything but the drag and the capture is as before, also when a step fails.
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/modal.h"
#include "tests/unit/alloc_failure.h"
#include "tests/unit/fixture.h"

namespace {

using fw::Application;
using fw::Screen;

// The state the bracket must leave as it found it.
struct Snapshot {
  int modalLevel;
  bool modalFlag;
  fw::TForm* focusedForm;
  std::vector<fw::TForm*> saveFocusedList;
  fw::TCursor cursor;
  int focusCount;
  std::map<HWND, bool> enabled;  // windows that still exist afterwards are compared

  // Fills a map and a vector, so it allocates: a test that arms alloc_failure has to call this
  // before FailAfter and after Disarm.
  static Snapshot Take() {
    Snapshot s{Application->ModalLevel(), Form2->FormState.Contains(fw::fsModal), Screen->FocusedForm,
               Screen->SaveFocusedList, Screen->Cursor(), fw::FocusCount, {}};
    for (HWND h : layer::AllWindows()) s.enabled[h] = IsWindowEnabled(h) != FALSE;
    return s;
  }

  // Called on the later snapshot. Its own `enabled` map is not read: each window of the earlier
  // one is asked for its state now, and windows made in between are not compared.
  void ExpectSameAs(const Snapshot& before) const {
    EXPECT_EQ(modalLevel, before.modalLevel);
    EXPECT_EQ(modalFlag, before.modalFlag);
    EXPECT_EQ(focusedForm, before.focusedForm);
    EXPECT_EQ(saveFocusedList, before.saveFocusedList);
    EXPECT_EQ(cursor, before.cursor);
    EXPECT_EQ(focusCount, before.focusCount);
    for (const auto& [window, wasEnabled] : before.enabled) {
      if (IsWindow(window)) {
        EXPECT_EQ(IsWindowEnabled(window) != FALSE, wasEnabled) << "window " << window;
      }
    }
  }
};

class BracketTest : public FrameworkTest {
 protected:
  void SetUp() override {
    FrameworkTest::SetUp();
    StartForms();
  }
  // Probes go first, so that they destroy their windows before the base class resets the display.
  // The form pointers are cleared because the forms die with the application and NameOf tests for
  // null. `log` is not cleared here.
  void TearDown() override {
    probes.clear();
    FrameworkTest::TearDown();
    Form1 = nullptr;
    Form2 = nullptr;
  }

  // As the program starts: the main form shown, the second form created but not yet shown.
  void StartForms() {
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
    Form1->Show();
  }

  // The reference stays valid as more probes are added, because the vector holds pointers. A probe
  // made after SetUp follows Form1 in the order in which windows were made.
  Probe& AddProbe(Probe::Options options) {
    probes.push_back(std::make_unique<Probe>(std::move(options)));
    return *probes.back();
  }

  // An unmatched window gives "?", which no expected line contains, so a message to an unforeseen
  // window shows up in the comparison.
  std::string NameOf(HWND window) const {
    if (window == Application->Handle()) return "app";
    if (Form1 && window == Form1->Handle()) return "Form1";
    if (Form2 && window == Form2->Handle()) return "Form2";
    for (const auto& p : probes) {
      if (p->Handle() == window) return p->Name();
    }
    return "?";
  }

  // A line is the bare event name only if the sender is the application and fsModal is not set at
  // that moment. Any deviation adds words to the line, so exact comparisons with it fail. The
  // handlers belong to the current Application and must be installed again after each SetUp.
  void LogModalEvents() {
    Application->OnModalBegin = [this](fw::TObject* sender) {
      log.Add(std::string("OnModalBegin") + (sender == Application ? "" : " (wrong sender)") +
              (Form2->FormState.Contains(fw::fsModal) ? " after fsModal" : ""));
    };
    Application->OnModalEnd = [this](fw::TObject* sender) {
      log.Add(std::string("OnModalEnd") + (sender == Application ? "" : " (wrong sender)") +
              (Form2->FormState.Contains(fw::fsModal) ? " before fsModal cleared" : ""));
    };
  }

  // Matches whole lines: "OnModalBegin after fsModal" does not count as "OnModalBegin".
  std::size_t CountLines(const std::string& line) const {
    return static_cast<std::size_t>(std::count(log.Lines().begin(), log.Lines().end(), line));
  }

  EventLog log;
  // Held by pointer because each window keeps its Probe's address as user data.
  std::vector<std::unique_ptr<Probe>> probes;
};

TEST_F(BracketTest, ShowingTheSecondFormRunsTheWholeBracketInOrder) {
  // This probe answers WM_CANCELMODE without passing it to DefWindowProcW, so it keeps the
  // capture. The WM_CAPTURECHANGED that follows therefore has to come from the bracket's own
  // release.
  Probe& holder = AddProbe({.name = "holder", .releaseCaptureOnCancelMode = false});
  SetCapture(holder.Handle());
  LogModalEvents();
  log.Watch([this](HWND w) { return NameOf(w); });

  Form2->Show();

  const std::vector<std::string> expected = {
      "holder WM_CANCELMODE",      // step 2: the capture holder is told first
      "holder WM_CAPTURECHANGED",  // step 3: then the capture is released
      "OnModalBegin",              // before fsModal is added
      "app WM_CANCELMODE",  "app WM_ENABLE off",     // step 9, in the order the thread's windows were made;
      "Form1 WM_CANCELMODE", "Form1 WM_ENABLE off",  // Form2 is not yet visible and is left alone
      "holder WM_CANCELMODE", "holder WM_ENABLE off",
      "holder WM_ENABLE on", "Form1 WM_ENABLE on", "app WM_ENABLE on",  // step 11: the last disabled first
      "OnModalEnd",  // the last thing, after fsModal is cleared
  };
  // Compares the whole list, so an extra or repeated message fails as well as a missing one.
  EXPECT_EQ(log.Lines(), expected);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(headless::PointerGrabbedFor(), nullptr);
  EXPECT_EQ(Application->ModalLevel(), 0);
  EXPECT_FALSE(Form2->FormState.Contains(fw::fsModal));
  EXPECT_TRUE(Form2->Visible());
  EXPECT_TRUE(IsWindowVisible(Form2->Handle()));
  for (HWND h : layer::AllWindows()) EXPECT_TRUE(IsWindowEnabled(h)) << NameOf(h);
}

// One row of the table: `arrange` runs before the snapshot, `check` after the state has been
// compared with it. The parameter is the base class because BracketEdgeCases is declared later;
// the lambdas cast down, which is valid as the running test derives from it.
struct EdgeCase {
  const char* name;
  std::function<void(BracketTest&)> arrange;
  std::function<void(BracketTest&)> check;
};

// Lifts the protected members to public, since the lambdas reach them through a BracketEdgeCases
// reference, and C++ does not give the derived test class protected access that way.
class BracketEdgeCases : public BracketTest {
 public:
  using BracketTest::AddProbe;
  using BracketTest::CountLines;
  using BracketTest::log;
  using BracketTest::probes;
  int dragEnds = 0;
  // Starts as true so that a false afterwards proves the end handler ran and was told that nothing
  // was dropped.
  bool dragDropped = true;
};

TEST_F(BracketEdgeCases, LeaveEverythingButDragAndCaptureAsTheyWere) {
  const EdgeCase cases[] = {
      {"no capture holder", [](BracketTest&) {},
       [](BracketTest& t) {
         auto& self = static_cast<BracketEdgeCases&>(t);
         ASSERT_FALSE(self.log.Lines().empty());
         EXPECT_EQ(self.log.Lines().front(), "OnModalBegin") << "nothing may be sent before the modal phase starts";
         EXPECT_EQ(GetCapture(), nullptr);
       }},
      {"a capture holder that releases on WM_CANCELMODE",
       [](BracketTest& t) { SetCapture(static_cast<BracketEdgeCases&>(t).AddProbe({.name = "holder"}).Handle()); },
       [](BracketTest& t) {
         auto& self = static_cast<BracketEdgeCases&>(t);
         // Guards the indexing below. A failed ASSERT returns from this lambda only, so the
         // remaining cases still run.
         ASSERT_GE(self.log.Lines().size(), 3u);
         EXPECT_EQ(self.log.Lines()[0], "holder WM_CANCELMODE");
         EXPECT_EQ(self.log.Lines()[1], "holder WM_CAPTURECHANGED");
         EXPECT_EQ(self.log.Lines()[2], "OnModalBegin");
         EXPECT_EQ(GetCapture(), nullptr);
       }},
      {"no modal phase before: both events once", [](BracketTest&) {},
       [](BracketTest& t) {
         auto& self = static_cast<BracketEdgeCases&>(t);
         EXPECT_EQ(self.CountLines("OnModalBegin"), 1u);
         EXPECT_EQ(self.CountLines("OnModalEnd"), 1u);
         EXPECT_EQ(self.log.Lines().back(), "OnModalEnd");
       }},
      {"a modal phase already running: neither event", [](BracketTest&) { Application->ModalStarted(); },
       [](BracketTest& t) {
         auto& self = static_cast<BracketEdgeCases&>(t);
         // ModalStarted ran during `arrange`, before the logging handlers were installed, so an
         // event of its own is not counted here. The level must come back to 1, not to 0.
         EXPECT_EQ(self.CountLines("OnModalBegin"), 0u);
         EXPECT_EQ(self.CountLines("OnModalEnd"), 0u);
         EXPECT_EQ(Application->ModalLevel(), 1);
       }},
      {"no focused form, saved entries kept",
       [](BracketTest&) {
         Screen->FocusedForm = nullptr;
         Screen->SaveFocusedList = {Form1, nullptr};
       },
       [](BracketTest&) {
         EXPECT_EQ(Screen->FocusedForm, nullptr);
         EXPECT_EQ(Screen->SaveFocusedList, (std::vector<fw::TForm*>{Form1, nullptr}));
       }},
      {"the main form focused", [](BracketTest&) { Screen->FocusedForm = Form1; },
       [](BracketTest&) {
         EXPECT_EQ(Screen->FocusedForm, Form1);
         EXPECT_TRUE(Screen->SaveFocusedList.empty());
       }},
      {"an hourglass with the pointer over the main form",
       [](BracketTest&) {
         Screen->SetCursor(fw::crHourGlass);
         headless::SetPointer({5, 5}, Form1->Handle());
       },
       [](BracketTest&) {
         EXPECT_EQ(Screen->Cursor(), fw::crHourGlass);
         // Checks the cursor on the display as well as the Screen's value, since one could be
         // restored without the other.
         EXPECT_EQ(headless::ShownCursor(), LoadCursorW(nullptr, IDC_WAIT));
       }},
      {"an hourglass with the pointer over no window of ours",
       [](BracketTest&) {
         Screen->SetCursor(fw::crHourGlass);
         headless::SetPointer({5000, 5000}, nullptr);
       },
       [](BracketTest&) {
         EXPECT_EQ(Screen->Cursor(), fw::crHourGlass);
         EXPECT_EQ(headless::ShownCursor(), LoadCursorW(nullptr, IDC_WAIT));
       }},
      {"a window disabled before stays disabled",
       [](BracketTest& t) { static_cast<BracketEdgeCases&>(t).AddProbe({.name = "disabled", .enabled = false}); },
       [](BracketTest& t) {
         auto& p = *static_cast<BracketEdgeCases&>(t).probes.back();
         EXPECT_FALSE(IsWindowEnabled(p.Handle()));
         // Probe's constructor clears `received` after disabling the window, so only a later
         // WM_ENABLE would count.
         EXPECT_EQ(std::count(p.received.begin(), p.received.end(), WM_ENABLE), 0);
       }},
      {"a hidden window gets neither call",
       [](BracketTest& t) { static_cast<BracketEdgeCases&>(t).AddProbe({.name = "hidden", .visible = false}); },
       [](BracketTest& t) {
         auto& p = *static_cast<BracketEdgeCases&>(t).probes.back();
         EXPECT_TRUE(IsWindowEnabled(p.Handle()));
         EXPECT_EQ(std::count(p.received.begin(), p.received.end(), WM_ENABLE), 0);
         EXPECT_EQ(std::count(p.received.begin(), p.received.end(), WM_CANCELMODE), 0);
       }},
      {"a window destroyed while disabled",
       [](BracketTest& t) {
         static_cast<BracketEdgeCases&>(t).AddProbe(
             {.name = "doomed", .onMessage = [](Probe& p, UINT msg, WPARAM on) {
                // The window dies in the disabling pass, so the enabling pass meets a handle that
                // no longer exists and must still reach Form1 and the application's window.
                if (msg == WM_ENABLE && !on) DestroyWindow(p.Handle());
              }});
       },
       [](BracketTest& t) {
         EXPECT_FALSE(IsWindow(static_cast<BracketEdgeCases&>(t).probes.back()->Handle()));
         EXPECT_TRUE(IsWindowEnabled(Form1->Handle()));
         EXPECT_TRUE(IsWindowEnabled(Application->Handle()));
       }},
      {"the focus moves inside the bracket",
       [](BracketTest& t) {
         fw::FocusCount = 41;
         static_cast<BracketEdgeCases&>(t).AddProbe({.name = "focus", .onMessage = [](Probe&, UINT msg, WPARAM on) {
                                                       // Disabling this probe raises the count from 41 to
                                                       // 42 inside the bracket; afterwards 41 must be back.
                                                       if (msg == WM_ENABLE && !on) ++fw::FocusCount;
                                                     }});
       },
       [](BracketTest&) { EXPECT_EQ(fw::FocusCount, 41); }},
      {"a drag in progress ends without dropping",
       [](BracketTest& t) {
         auto& self = static_cast<BracketEdgeCases&>(t);
         fw::BeginDrag(Form1, [&self](fw::TComponent*, bool dropped) {
           ++self.dragEnds;
           self.dragDropped = dropped;
         });
       },
       [](BracketTest& t) {
         auto& self = static_cast<BracketEdgeCases&>(t);
         EXPECT_EQ(fw::DragControl(), nullptr);
         EXPECT_EQ(self.dragEnds, 1);
         EXPECT_FALSE(self.dragDropped);
       }},
  };

  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // GoogleTest has already run SetUp once; each case replaces that state with a fresh one, and
    // the last is torn down by GoogleTest as usual.
    TearDown();
    SetUp();
    dragEnds = 0;
    dragDropped = true;
    c.arrange(*this);
    LogModalEvents();
    // The log survives TearDown and would still hold the previous case's lines.
    log.Clear();
    log.Watch([this](HWND w) { return NameOf(w); });
    // Taken after `arrange`, so the arranged state, such as the hourglass or a modal level of 1,
    // is what must come back.
    const Snapshot before = Snapshot::Take();

    Form2->DoShow();

    log.StopWatching();
    Snapshot::Take().ExpectSameAs(before);
    EXPECT_FALSE(Form2->FormState.Contains(fw::fsModal));
    c.check(*this);
    while (Application->ModalLevel() > 0) Application->ModalFinished();
  }
}

// A fault at each step that can raise: whatever it is, everything is put back and the exception
// reaches the application's exception handling.
TEST_F(BracketTest, AFaultAtAnyStepPutsEverythingBack) {
  struct Fault {
    const char* name;
    std::function<void()> inject;
    const char* message;
  };
  const Fault faults[] = {
      {"the drag's end handler", [] { fw::BeginDrag(Form1, [](fw::TComponent*, bool) { throw std::runtime_error("drag failed"); }); },
       "drag failed"},
      {"OnModalBegin", [] { Application->OnModalBegin = [](fw::TObject*) { throw std::runtime_error("begin failed"); }; },
       "begin failed"},
      {"OnModalEnd", [] { Application->OnModalEnd = [](fw::TObject*) { throw std::runtime_error("end failed"); }; },
       "end failed"},
      {"a window enabled again (made last, so enabled first)",
       [this] {
         AddProbe({.name = "failing", .onMessage = [](Probe&, UINT msg, WPARAM on) {
                     if (msg == WM_ENABLE && on) throw std::runtime_error("enable failed");
                   }});
       },
       "enable failed"},
  };
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    TearDown();
    SetUp();
    // Values that differ from what SetUp leaves, for example 7 against a FocusCount of 0, so that
    // resetting to defaults cannot pass for restoring.
    Screen->SetCursor(fw::crHourGlass);
    Screen->FocusedForm = Form1;
    fw::FocusCount = 7;
    CaptureHandledExceptions();
    fault.inject();
    const Snapshot before = Snapshot::Take();

    Form2->DoShow();

    Snapshot::Take().ExpectSameAs(before);
    // Comparing with a list of one element also rules out an exception reported twice.
    EXPECT_EQ(handledExceptions, std::vector<std::string>{fault.message});
  }
}

TEST_F(BracketTest, RunningOutOfMemoryAtAnyAllocationPutsEverythingBack) {
  // Builds the same state each time, so that allocation k of one run is the same allocation in the
  // next.
  auto arrange = [this] {
    TearDown();
    SetUp();
    Screen->SetCursor(fw::crHourGlass);
    Screen->FocusedForm = Form1;
    fw::FocusCount = 7;
    CaptureHandledExceptions();
  };
  arrange();
  // Discards what `arrange` allocated, so the next TakeCount covers DoShow alone.
  alloc_failure::TakeCount();
  Form2->DoShow();
  const long allocations = alloc_failure::TakeCount();
  ASSERT_GT(allocations, 0) << "the bracket allocates its list entry and its window list";

  // With 5 allocations k would run from 0, where the first one fails, to 4, where the last one
  // does.
  for (long k = 0; k < allocations; ++k) {
    SCOPED_TRACE("allocation " + std::to_string(k));
    arrange();
    const Snapshot before = Snapshot::Take();
    // Armed directly before DoShow and disarmed directly after, because the trace text, the
    // snapshots and the assertions allocate too. The failure happens once, so the exception
    // handler can allocate while it records the message.
    alloc_failure::FailAfter(k);
    Form2->DoShow();
    alloc_failure::Disarm();
    Snapshot::Take().ExpectSameAs(before);
    EXPECT_EQ(handledExceptions, std::vector<std::string>{std::bad_alloc().what()});
  }
}

}  // namespace
