// SPDX-License-Identifier: MIT
// The program's start-up, run, and end, on the headless display: the real entry under the framework.
#include <stdexcept>

#include "app/Pellisk.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/program.h"
#include "tests/unit/fixture.h"

namespace {

// Runs the program through fw::RunProgram on the headless display and checks its exit code, its
// windows and the message boxes recorded. RunProgram blocks until the loop ends, so tests act from
// a headless::OnIdle callback, which runs when the loop has nothing left to handle; where there
// are several steps, a counter tells them apart. Most tests run the real entry, Pellisk, and two
// pass an entry of their own to fail at a chosen point of start-up. NameOf gives the event log
// readable names, and asks a form for its handle only when it has one.
std::string NameOf(HWND window) {
  if (fw::Application && window == fw::Application->Handle()) return "app";
  if (Form1 && Form1->HandleAllocated() && window == Form1->Handle()) return "Form1";
  if (Form2 && Form2->HandleAllocated() && window == Form2->Handle()) return "Form2";
  return "other";
}

class StartupTest : public ::testing::Test {
 protected:
  // Also drops what an earlier test left on the display, such as its idle callback or its recorded
  // boxes.
  void SetUp() override { headless::Reset(); }
  void TearDown() override {
    headless::Reset();
    // The program never clears its form references; here they must not outlive the forms.
    Form1 = nullptr;
    Form2 = nullptr;
  }
};

TEST_F(StartupTest, OpensBothFormsRunsTheBracketOnceAndEndsWhenTheMainFormCloses) {
  EventLog log;
  // The log is given the function rather than handles, since the windows are created only later,
  // inside RunProgram.
  log.Watch(&NameOf);
  int idle = 0;
  headless::OnIdle([&] {
    switch (idle++) {
      case 0: {
        // Running: both forms visible, the first the main form, the second owned by it.
        EXPECT_EQ(fw::Application->MainForm(), Form1);
        EXPECT_TRUE(fw::Application->MainFormOnTaskBar);
        EXPECT_TRUE(IsWindowVisible(Form1->Handle()));
        EXPECT_TRUE(IsWindowVisible(Form2->Handle()));
        EXPECT_TRUE(IsWindowVisible(fw::Application->Handle()));
        EXPECT_EQ(layer::Find(Form2->Handle())->owner, Form1->Handle());
        EXPECT_TRUE(layer::Find(Form1->Handle())->taskbarButton);
        // With MainFormOnTaskBar set, the main form has the taskbar button and the application
        // window has none. That window counts as visible all the same, with a client area of no
        // width.
        EXPECT_FALSE(layer::Find(fw::Application->Handle())->taskbarButton);
        EXPECT_EQ(layer::Find(fw::Application->Handle())->clientWidth, 0);
        EXPECT_EQ(fw::Application->ModalLevel(), 0);
        EXPECT_FALSE(Form2->FormState.Contains(fw::fsModal));
        layer::DeliverCloseRequest(Form2->Handle());
        break;
      }
      case 1:
        // Closing the second form only hides it.
        EXPECT_FALSE(IsWindowVisible(Form2->Handle()));
        EXPECT_FALSE(Form2->Visible());
        EXPECT_TRUE(IsWindowVisible(Form1->Handle()));
        layer::DeliverCloseRequest(Form1->Handle());
        break;
      default:
        ADD_FAILURE() << "the loop went on after the main form closed";
        // Asks again, so that a loop that should have ended still gets a way out after the failure
        // is reported.
        layer::DeliverCloseRequest(Form1->Handle());
        break;
    }
  });

  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);

  // One idle call for each step, and none after the main form has closed.
  EXPECT_EQ(idle, 2);
  // The messages nest: the application window is disabled first and enabled last, with the main
  // form's pair inside. The order is part of what is checked.
  const std::vector<std::string> bracket = {
      "app WM_CANCELMODE",   "app WM_ENABLE off",  "Form1 WM_CANCELMODE",
      "Form1 WM_ENABLE off", "Form1 WM_ENABLE on", "app WM_ENABLE on",
  };
  EXPECT_EQ(log.Lines(), bracket) << "the bracket runs once, with the main form and the application window";
  EXPECT_TRUE(headless::MessageBoxes().empty());
  EXPECT_TRUE(layer::AllWindows().empty()) << "finalisation destroys every window";
  // The application object is gone when RunProgram returns, so anything to be asked of it has to
  // be asked from the callback.
  EXPECT_EQ(fw::Application, nullptr);
}

TEST_F(StartupTest, ClosingTheMainFormEndsTheProgramWithTheSecondFormOpen) {
  // The second form is left alone, so the program has to end without waiting for it to be closed.
  headless::OnIdle([] { layer::DeliverCloseRequest(Form1->Handle()); });
  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  EXPECT_TRUE(headless::MessageBoxes().empty());
}

TEST_F(StartupTest, AMainWindowDestroyedByAnotherClientEndsTheProgramAsClosingItDoes) {
  int idle = 0;
  headless::OnIdle([&] {
    if (idle++ == 0) {
      layer::DeliverDestroyed(Form1->Handle());
      // Both handles are already gone when DeliverDestroyed returns, before the loop runs again.
      EXPECT_FALSE(Form1->HandleAllocated()) << "the form forgets its window";
      EXPECT_FALSE(Form2->HandleAllocated()) << "the window it owned went first";
      return;
    }
    ADD_FAILURE() << "the loop went on without its main window";
    // The main form has no window left to send a close request to, so a loop that went on is ended
    // by a quit message.
    PostQuitMessage(0);
  });
  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  EXPECT_EQ(idle, 1);
  EXPECT_TRUE(headless::MessageBoxes().empty());
  EXPECT_TRUE(layer::AllWindows().empty());
}

TEST_F(StartupTest, ASecondWindowDestroyedByAnotherClientLeavesTheProgramRunning) {
  int idle = 0;
  headless::OnIdle([&] {
    switch (idle++) {
      case 0:
        // Unlike a close request, which only hides this form, this takes its window away. The form
        // must then report itself as neither allocated nor visible.
        layer::DeliverDestroyed(Form2->Handle());
        EXPECT_FALSE(Form2->HandleAllocated());
        EXPECT_FALSE(Form2->Visible());
        PostMessageW(Form1->Handle(), WM_NULL, 0, 0);  // something to do, so the loop comes back here
        break;
      case 1:
        EXPECT_TRUE(IsWindowVisible(Form1->Handle()));
        layer::DeliverCloseRequest(Form1->Handle());
        break;
      default:
        ADD_FAILURE() << "the loop went on after the main form closed";
        PostQuitMessage(0);
        break;
    }
  });
  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  EXPECT_EQ(idle, 2) << "the loop ran on until the main form closed";
  EXPECT_TRUE(headless::MessageBoxes().empty());
  EXPECT_TRUE(layer::AllWindows().empty());
}

TEST_F(StartupTest, AnExceptionLeavingTheEntryShowsApplicationErrorAndExitsWithOne) {
  const int code = fw::RunProgram([] {
    fw::Application->Initialize();
    fw::Application->CreateForm(Form1);
    const std::uint8_t broken[] = {'T', 'P', 'F', '0', 6, 'T', 'F', 'o', 'r', 'm', '2', 5, 'F', 'o', 'r', 'm', '2',
                                   6, 'O', 'n', 'S', 'h', 'o', 'w', 7, 8, 'F', 'o', 'r', 'm', 'S', 'h', 'o', 'e', 0, 0};
    // Expected to throw, which leaves the entry at once: neither the line after it nor Run may be
    // reached.
    fw::Application->CreateFormFrom(Form2, broken, "TFORM2");
    ADD_FAILURE() << "start-up went on";
    fw::Application->Run();
  });
  EXPECT_EQ(code, 1);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  const auto& box = headless::MessageBoxes()[0];
  EXPECT_EQ(box.caption, "Application Error");
  EXPECT_TRUE(box.taskModal);
  // Searched for rather than compared whole: the text must contain both the exception's class name
  // and its message.
  EXPECT_NE(box.text.find("FormReadError"), std::string::npos) << box.text;
  EXPECT_NE(box.text.find("Error reading form TFORM2 at Form2.OnShow: TForm2 publishes no method FormShoe."), std::string::npos)
      << box.text;
}

TEST_F(StartupTest, AnExceptionFromTheShowHandlerIsShownAndStartUpGoesOn) {
  headless::OnIdle([] { layer::DeliverCloseRequest(Form1->Handle()); });
  const int code = fw::RunProgram([] {
    fw::Application->MainFormOnTaskBar = true;
    fw::Application->CreateForm(Form1);
    fw::Application->CreateForm(Form2);
    Form1->Show();
    // Set after the form is created and before it is shown, so the failure happens inside Show.
    // Show must still return normally for start-up to go on.
    Form2->OnShow = [](fw::TObject*) { throw std::runtime_error("The show handler failed"); };
    Form2->Show();
    EXPECT_TRUE(IsWindowVisible(Form2->Handle())) << "the window is shown all the same";
    fw::Application->Run();
  });
  EXPECT_EQ(code, 0);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  // This entry sets no title, so the caption comes from the program's file name.
  EXPECT_EQ(headless::MessageBoxes()[0].caption, fw::TitleFromFileName(platform::ModuleFileName()));
  EXPECT_EQ(headless::MessageBoxes()[0].text, "The show handler failed.");
}

// Throws for WM_USER alone. Other messages get the default handling, so the window can be created
// and destroyed as usual.
LRESULT CALLBACK FailingProc(HWND window, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER) throw std::runtime_error("A message could not be handled");
  return DefWindowProcW(window, msg, wParam, lParam);
}

TEST_F(StartupTest, AnExceptionWhileTheLoopRunsIsShownAndTheLoopGoesOn) {
  int idle = 0;
  headless::OnIdle([&] {
    if (idle++ == 0) {
      platform::WindowParams params;
      params.proc = &FailingProc;
      // Posted rather than sent, so the exception is thrown when the loop dispatches the message,
      // not inside this callback.
      PostMessageW(platform::CreateTopLevelWindow(params), WM_USER, 0, 0);
    } else {
      layer::DeliverCloseRequest(Form1->Handle());
    }
  });
  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  // The second idle call is the proof that the loop survived the exception.
  EXPECT_EQ(idle, 2);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(headless::MessageBoxes()[0].text, "A message could not be handled.");
}

TEST_F(StartupTest, AFailureWhileWaitingForMessagesIsShownAndTheLoopGoesOn) {
  int idle = 0;
  headless::OnIdle([&] {
    // The display reports an error of an earlier request while the loop waits.
    if (idle++ == 0) throw std::runtime_error("X protocol error: BadWindow");
    layer::DeliverCloseRequest(Form1->Handle());
  });
  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  // The framework adds the final period to the message.
  EXPECT_EQ(headless::MessageBoxes()[0].text, "X protocol error: BadWindow.");
}

TEST_F(StartupTest, ADisplayThatCanSendNothingMoreEndsTheLoop) {
  // Nothing queued and nothing that could arrive: the headless display says so instead of waiting.
  EXPECT_EQ(fw::RunProgram(&Pellisk), 1);
  ASSERT_EQ(headless::MessageBoxes().size(), 1u);
  EXPECT_EQ(headless::MessageBoxes()[0].caption, "Application Error");
}

}  // namespace
