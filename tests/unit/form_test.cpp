// SPDX-License-Identifier: MIT
// Forms on screen: showing, the size the user gives them across DPI changes, the monitor they are
// shown on, their colour when the system's change, and windows that go without the form's say.
#include <climits>
#include <stdexcept>

#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/modal.h"
#include "tests/unit/alloc_failure.h"
#include "tests/unit/fixture.h"

namespace {

using fw::Application;
using fw::Screen;

class FormTest : public FrameworkTest {
 protected:
  void TearDown() override {
    FrameworkTest::TearDown();
    Form1 = nullptr;
    Form2 = nullptr;
  }

  // As the program starts, up to the second form's Show.
  static void CreateForms() {
    Application->MainFormOnTaskBar = true;
    Application->CreateForm(Form1);
    Application->CreateForm(Form2);
  }

  static RECT WindowRectOf(fw::TForm* form) {
    RECT r{};
    EXPECT_TRUE(GetWindowRect(form->Handle(), &r));
    return r;
  }

  static RECT ClientRectOf(fw::TForm* form) {
    RECT r{};
    EXPECT_TRUE(GetClientRect(form->Handle(), &r));
    return r;
  }
};

TEST_F(FormTest, AFormIsVisibleInsideOnShowBeforeItsWindowIsOnScreen) {
  CreateForms();
  Form1->Show();
  bool visibleInHandler = false;
  bool windowOnScreenInHandler = true;
  int calls = 0;
  Form2->OnShow = [&](fw::TObject*) {
    ++calls;
    visibleInHandler = Form2->Visible();
    windowOnScreenInHandler = IsWindowVisible(Form2->Handle()) != FALSE;
    // Showing the form again from its own handler must find it shown; bounded, so that a
    // recursion shows up as a count and not as a stack overflow.
    if (calls < 5) Form2->Show();
  };

  Form2->Show();

  EXPECT_EQ(calls, 1);
  EXPECT_TRUE(visibleInHandler);
  EXPECT_FALSE(windowOnScreenInHandler);
  EXPECT_TRUE(Form2->Visible());
  EXPECT_TRUE(IsWindowVisible(Form2->Handle()));
  EXPECT_FALSE(Form2->FormState.Contains(fw::fsShowing));

  Form2->Show();
  EXPECT_EQ(calls, 1) << "showing a visible form does nothing";
}

TEST_F(FormTest, AFormHiddenByItsOwnOnShowStaysOffScreen) {
  CreateForms();
  Form1->Show();
  Form2->OnShow = [](fw::TObject*) { Form2->Hide(); };
  Form2->Show();
  EXPECT_FALSE(Form2->Visible());
  EXPECT_FALSE(IsWindowVisible(Form2->Handle()));
}

TEST_F(FormTest, AFormWhoseWindowCannotBeMadeIsNotVisible) {
  CreateForms();
  auto* form = new TForm2(Application);  // no description read: it has no window yet
  alloc_failure::FailAfter(0);           // and making one runs out of memory
  EXPECT_THROW(form->Show(), std::bad_alloc);
  alloc_failure::Disarm();
  EXPECT_FALSE(form->Visible());
  EXPECT_FALSE(form->HandleAllocated());
}

// Re-enabling goes on past a window that fails, and the first failure is raised afterwards.
TEST_F(FormTest, EveryDisabledWindowIsEnabledAgainWhateverOneOfThemDoes) {
  auto failing = [](const char* message) {
    return [message](Probe&, UINT msg, WPARAM on) {
      if (msg == WM_ENABLE && on) throw std::runtime_error(message);
    };
  };
  Probe first({.name = "first", .onMessage = failing("first failed")});
  Probe second({.name = "second"});
  Probe third({.name = "third", .onMessage = failing("third failed")});
  Probe fourth({.name = "fourth"});

  fw::TaskWindowList disabled = fw::DisableTaskWindows();
  ASSERT_EQ(disabled.size(), 5u) << "the application's window and the four probes";
  try {
    fw::EnableTaskWindows(disabled);
    ADD_FAILURE() << "the failures were swallowed";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "third failed") << "the first to fail: the last disabled is enabled first";
  }
  EXPECT_TRUE(disabled.empty());
  for (HWND h : {Application->Handle(), first.Handle(), second.Handle(), third.Handle(), fourth.Handle()}) {
    EXPECT_TRUE(IsWindowEnabled(h)) << h;
  }
  EXPECT_EQ(std::count(first.received.begin(), first.received.end(), WM_ENABLE), 2);
}

TEST_F(FormTest, ADpiChangeScalesTheSizeTheUserGaveTheForm) {
  CreateForms();
  Form1->Show();
  Form2->Show();
  layer::DeliverClientSize(Form1->Handle(), 800, 400);  // the user resized the main window
  EXPECT_EQ(Form1->ClientWidth(), 800);
  EXPECT_EQ(Form1->ClientHeight(), 400);

  for (fw::TForm* form : {static_cast<fw::TForm*>(Form1), static_cast<fw::TForm*>(Form2)}) {
    layer::DeliverDpiChange(form->Handle(), 144);
  }
  EXPECT_EQ(ClientRectOf(Form1), (RECT{0, 0, 1200, 600}));
  EXPECT_EQ(Form1->ClientWidth(), 1200);
  EXPECT_EQ(Form1->ClientHeight(), 600);
  EXPECT_EQ(ClientRectOf(Form2), (RECT{0, 0, 953, 449})) << "the design size, scaled";
  for (fw::TForm* form : {static_cast<fw::TForm*>(Form1), static_cast<fw::TForm*>(Form2)}) {
    EXPECT_EQ(form->Font.Height, -17);
    EXPECT_EQ(form->TextHeight, 20);
    EXPECT_EQ(form->CurrentPPI(), 144);
  }

  // Minimised, the window reports no size; the form keeps its own.
  SendMessageW(Form1->Handle(), WM_SIZE, SIZE_MINIMIZED, 0);
  EXPECT_EQ(Form1->ClientWidth(), 1200);

  layer::DeliverDpiChange(Form1->Handle(), 96);
  EXPECT_EQ(ClientRectOf(Form1), (RECT{0, 0, 800, 400}));
  EXPECT_EQ(Form1->Font.Height, -11);
}

TEST_F(FormTest, AnImposedSizeGivesBackTheFormsOwnSizeAtTheDpiInForceThen) {
  // The desktop maximises, tiles or shows Form1 fullscreen at 1200x900, and lets go again; the
  // DPI changes before, during or after that. Once let go, Form1 has its own size at the DPI in
  // force: 635x299 in points.
  struct Case {
    const char* name;
    std::vector<std::string> steps;  // "impose", "release", or a DPI
    int width;
    int height;
  };
  const Case cases[] = {
      {"no change", {"impose", "release"}, 635, 299},
      {"before", {"144", "impose", "release"}, 953, 449},
      {"during", {"impose", "144", "release"}, 953, 449},
      {"twice during", {"impose", "144", "192", "release"}, 1270, 598},
      {"during, and back", {"impose", "144", "96", "release"}, 635, 299},
      {"after", {"impose", "release", "144"}, 953, 449},
      {"imposed twice", {"impose", "144", "impose", "release"}, 953, 449},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (&c != cases) {  // each case on a fresh application
      TearDown();
      SetUp();
    }
    CreateForms();
    Form1->Show();
    const HWND h = Form1->Handle();
    for (const std::string& step : c.steps) {
      if (step == "impose") {
        layer::DeliverImposedSize(h, 1200, 900);
        EXPECT_EQ(ClientRectOf(Form1), (RECT{0, 0, 1200, 900}));
      } else if (step == "release") {
        layer::DeliverOwnSizeBack(h);
      } else {
        const bool imposed = layer::Find(h)->imposed;
        layer::DeliverDpiChange(h, static_cast<unsigned>(std::stoi(step)));
        if (imposed) {
          EXPECT_EQ(ClientRectOf(Form1), (RECT{0, 0, 1200, 900})) << "the desktop sizes the window meanwhile";
        }
      }
    }
    EXPECT_EQ(ClientRectOf(Form1), (RECT{0, 0, c.width, c.height}));
    EXPECT_EQ(Form1->ClientWidth(), c.width);
    EXPECT_EQ(Form1->ClientHeight(), c.height);
  }
}

TEST_F(FormTest, AFormFollowsTheRectangleTheSystemSuggests) {
  CreateForms();
  Form1->Show();
  // The rectangle need not be the present one scaled: the system may also move the window.
  RECT suggested{300, 200, 300 + 700, 200 + 500};
  SendMessageW(Form1->Handle(), WM_DPICHANGED, static_cast<WPARAM>(MAKELONG(120, 120)), reinterpret_cast<LPARAM>(&suggested));
  EXPECT_EQ(WindowRectOf(Form1), suggested);
  EXPECT_EQ(Form1->ClientWidth(), 700);
  EXPECT_EQ(Form1->ClientHeight(), 500);
  EXPECT_EQ(Form1->CurrentPPI(), 120);
  EXPECT_EQ(Form1->Font.Height, -14);  // -11 * 1.25 = -13.75
}

TEST_F(FormTest, AbsurdDpiValuesGiveSaneClientSizes) {
  struct Case {
    unsigned dpi;
    int width;
    int height;
  };
  const Case cases[] = {
      {0, 318, 150},       {1, 318, 150},       {47, 318, 150},       {48, 318, 150},
      {96, 635, 299},      {144, 953, 449},     {960, 6350, 2990},    {961, 6350, 2990},
      {9908, 6350, 2990},  {100000, 6350, 2990}, {UINT_MAX, 6350, 2990},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("DPI " + std::to_string(c.dpi));
    TearDown();
    SetUp();
    headless::SetDpi(c.dpi);
    Application->CreateForm(Form1);  // made on a monitor of that DPI
    EXPECT_EQ(ClientRectOf(Form1), (RECT{0, 0, c.width, c.height}));
    EXPECT_EQ(Form1->ClientWidth(), c.width);

    headless::SetDpi(96);
    Application->CreateForm(Form2);
    layer::DeliverDpiChange(Form2->Handle(), c.dpi);  // moved onto one
    EXPECT_EQ(ClientRectOf(Form2), (RECT{0, 0, c.width, c.height}));
    EXPECT_EQ(Form2->ClientHeight(), c.height);
    EXPECT_LT(Form2->Font.Height, 0);
  }
}

// Two monitors side by side, the primary on the left.
const layer::Monitor kLeft{RECT{0, 0, 1920, 1080}, RECT{0, 0, 1920, 1040}, true, 96};
const layer::Monitor kRight{RECT{1920, -200, 3840, 880}, RECT{1920, -200, 3840, 880}, false, 96};

TEST_F(FormTest, AFormShownOnAnotherMonitorMovesToItsDefaultMonitorAtTheSameOffset) {
  struct Case {
    const char* name;
    fw::TDefaultMonitor defaultMonitor;
    POINT form1;        // where the main form is
    bool form1Active;   // whether it is the active form
    POINT form2Before;  // where the second form's window is before it is shown
    POINT form2After;
  };
  const Case cases[] = {
      {"active form on the other monitor", fw::dmActiveForm, {2000, 100}, true, {50, 60}, {1920 + 50, -200 + 60}},
      {"active form on the same monitor", fw::dmActiveForm, {400, 100}, true, {50, 60}, {50, 60}},
      {"no active form", fw::dmActiveForm, {2000, 100}, false, {50, 60}, {50, 60}},
      {"main form on the other monitor, not active", fw::dmMainForm, {2000, 100}, false, {50, 60}, {1970, -140}},
      {"primary monitor", fw::dmPrimary, {2000, 100}, true, {1930, -190}, {10, 10}},
      {"anywhere", fw::dmDesktop, {2000, 100}, true, {50, 60}, {50, 60}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TearDown();
    SetUp();
    headless::SetMonitors({kLeft, kRight});
    CreateForms();
    EXPECT_EQ(Form2->DefaultMonitor, fw::dmActiveForm) << "the default";
    Form2->DefaultMonitor = c.defaultMonitor;
    Form1->Show();
    layer::DeliverMoved(Form1->Handle(), c.form1);  // where the window manager put it
    if (!c.form1Active) layer::DeliverActivation(Form1->Handle(), false);
    EXPECT_EQ(Screen->ActiveForm(), c.form1Active ? Form1 : nullptr);
    layer::DeliverMoved(Form2->Handle(), c.form2Before);
    const std::size_t mark = headless::Requests().size();

    Form2->Show();

    const RECT r = WindowRectOf(Form2);
    EXPECT_EQ((POINT{r.left, r.top}.x), c.form2After.x);
    EXPECT_EQ((POINT{r.left, r.top}.y), c.form2After.y);
    EXPECT_EQ(r.right - r.left, 635) << "the size stays";
    std::vector<std::string> requests;
    for (std::size_t i = mark; i < headless::Requests().size(); ++i) {
      if (headless::Requests()[i].window == Form2->Handle()) requests.push_back(headless::Requests()[i].call);
    }
    const bool moved = c.form2After.x != c.form2Before.x || c.form2After.y != c.form2Before.y;
    EXPECT_EQ(requests, moved ? (std::vector<std::string>{"PositionChanged", "ShowStateChanged"})
                              : std::vector<std::string>{"ShowStateChanged"})
        << "placed before it is put on screen";
  }
}

TEST_F(FormTest, AFormOnADisplayThatHidesPositionsMovesByTheMonitorItIsOn) {
  headless::SetMonitors({kLeft, kRight});
  CreateForms();
  Form1->Show();
  headless::SetMonitorOf(Form1->Handle(), 1);  // the display says Form1 is on the right monitor
  headless::SetMonitorOf(Form2->Handle(), 0);
  Form2->Show();
  const RECT r = WindowRectOf(Form2);
  EXPECT_EQ(r.left, 1920);
  EXPECT_EQ(r.top, -200);
}

}  // namespace

TEST_F(FormTest, ASystemColourChangeRepaintsTheFormInTheSystemsNewColour) {
  CreateForms();
  Form1->Show();
  ASSERT_EQ(Form1->Color(), fw::clBtnFace);
  // The window was given the button face of the colours the system had before.
  platform::SetWindowBackground(Form1->Handle(), RGB(10, 20, 30));
  const std::size_t mark = headless::Requests().size();

  SendMessageW(Form1->Handle(), WM_SYSCOLORCHANGE, 0, 0);

  EXPECT_EQ(layer::Find(Form1->Handle())->background, GetSysColor(COLOR_BTNFACE));
  ASSERT_EQ(headless::Requests().size(), mark + 1);
  EXPECT_EQ(headless::Requests()[mark].window, Form1->Handle());
  EXPECT_EQ(headless::Requests()[mark].call, "BackgroundChanged") << "repainted";
}
