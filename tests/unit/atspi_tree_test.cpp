// SPDX-License-Identifier: MIT
// The program as a screen reader reads it, on the headless display: the application with a frame
// per visible form and their states through closing, minimising and restoring; the message box as
// an alert with its text and an OK button whose action answers it; where each of them is.
#include <cstdlib>
#include <functional>

#include "app/Pellisk.h"
#include "forms/Unit1.h"
#include "forms/Unit2.h"
#include "framework/program.h"
#include "platform/layer/atspi.h"
#include "platform/layer/atspi_tree.h"
#include "platform/layer/dbus_wire.h"
#include "platform/layer/message_box.h"
#include "tests/unit/fixture.h"

// The unit tests play the desktop themselves: a session bus of the machine that runs them must not
// join their waits. A test of the bridge names its own bus.
static const bool kNoSessionBus = setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1) == 0;

namespace {

using layer::atspi::Bit;
using layer::atspi::Node;
using layer::atspi::Part;
using layer::atspi::Role;
using layer::atspi::States;
namespace atspi = layer::atspi;

// Held by both forms in every step below, even while minimised or closed, so each expected state
// is built by adding the other groups to it.
constexpr States kFormAlways = Bit(atspi::kResizable) | Bit(atspi::kFocusable);
// The two bits can part: a minimised Form1 keeps kVisible but loses kShowing, which is why that
// step spells out kVisible instead of using this pair.
constexpr States kOnScreen = Bit(atspi::kVisible) | Bit(atspi::kShowing);
// Serves as a mask too: the message box test picks these two bits out of a form's states to see
// whether it is disabled.
constexpr States kTakesInput = Bit(atspi::kEnabled) | Bit(atspi::kSensitive);
constexpr States kActiveAndFocused = Bit(atspi::kActive) | Bit(atspi::kFocused);

// Checks nothing about the handle, so a test can also wrap one whose window is gone, or that never
// had a window, and ask whether it exists.
Node WindowNode(HWND h) { return Node{Part::Window, h}; }

// What a reader hears of a node: role and name.
std::string Heard(const Node& n) { return std::string(atspi::RoleName(atspi::RoleOf(n))) + " '" + std::string(atspi::NameOf(n)) + "'"; }

// Keeps the order of ChildrenOf, so comparing the result with a list checks position and count as
// well as role and name.
std::vector<std::string> HeardChildren(const Node& n) {
  std::vector<std::string> heard;
  for (const Node& child : atspi::ChildrenOf(n)) heard.push_back(Heard(child));
  return heard;
}

class AtspiTreeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here keeps the test body from running, so no test goes on with the machine's
    // session bus still in reach.
    ASSERT_TRUE(kNoSessionBus);
    headless::Reset();
  }
  // Form1 and Form2 are globals that outlive a test; cleared, they cannot hand the next test
  // pointers from a program run that is over.
  void TearDown() override {
    headless::Reset();
    Form1 = nullptr;
    Form2 = nullptr;
  }
};

TEST_F(AtspiTreeTest, TheApplicationHoldsAFramePerVisibleFormWithTheStatesOfEachStep) {
  struct Step {
    const char* what;
    std::function<void()> act;
    std::vector<std::string> children;
    States form1;
    States form2;
  };
  // A default-made node stands for the application itself, the root of the tree; its role is
  // checked at the end.
  const Node root{};
  // Each row gives what must be true once its action has been handled. The rows build on one
  // another (Form1 can only be restored because the row before minimised it), so their order
  // matters.
  std::vector<Step> steps = {
      {"started: Form2 shown last, active with the keyboard", [] {}, {"frame 'Form1'", "frame 'Form2'"},
       kFormAlways | kOnScreen | kTakesInput, kFormAlways | kOnScreen | kTakesInput | kActiveAndFocused},
      {"Form1 activated by the desktop", [] { layer::DeliverActivation(Form1->Handle(), true); },
       {"frame 'Form1'", "frame 'Form2'"}, kFormAlways | kOnScreen | kTakesInput | kActiveAndFocused,
       kFormAlways | kOnScreen | kTakesInput},
      {"Form1 minimised: Form2 goes with it", [] { layer::DeliverMinimized(Form1->Handle(), true); }, {"frame 'Form1'"},
       kFormAlways | Bit(atspi::kVisible) | Bit(atspi::kIconified) | kTakesInput, kFormAlways | kTakesInput},
      {"Form1 restored: Form2 comes back", [] {
         // Restoring and activating are separate notices from the desktop; the second is what
         // gives Form1 the active and focused states expected here.
         layer::DeliverMinimized(Form1->Handle(), false);
         layer::DeliverActivation(Form1->Handle(), true);
       },
       {"frame 'Form1'", "frame 'Form2'"}, kFormAlways | kOnScreen | kTakesInput | kActiveAndFocused,
       kFormAlways | kOnScreen | kTakesInput},
      {"the desktop activated another program's window", [] { layer::DeliverActivation(Form1->Handle(), false); },
       {"frame 'Form1'", "frame 'Form2'"}, kFormAlways | kOnScreen | kTakesInput, kFormAlways | kOnScreen | kTakesInput},
      {"Form2 closed", [] { layer::DeliverCloseRequest(Form2->Handle()); }, {"frame 'Form1'"},
       kFormAlways | kOnScreen | kTakesInput, kFormAlways | kTakesInput},
  };
  // Index of the next step to take, so the row to check on an idle turn is the one at step - 1.
  std::size_t step = 0;
  // Each idle turn reads what the last step did (its messages are handled by then) and takes the next.
  int turn = 0;
  headless::OnIdle([&] {
    // The first turn has no earlier step to check. With six rows, turn 0 takes row 0, turn 1
    // checks row 0 and takes row 1, and turn 6 checks row 5 and then closes Form1.
    if (turn++ > 0) {
      const Step& s = steps[step - 1];
      EXPECT_EQ(HeardChildren(root), s.children) << s.what;
      EXPECT_EQ(atspi::StatesOf(WindowNode(Form1->Handle())), s.form1) << s.what;
      EXPECT_EQ(atspi::StatesOf(WindowNode(Form2->Handle())), s.form2) << s.what;
      // With two children Form2 comes second, at index 1; when Form1 is alone Form2 has no place
      // in the tree, and the answer must be -1.
      EXPECT_EQ(atspi::IndexInParent(WindowNode(Form2->Handle())), s.children.size() == 2 ? 1 : -1) << s.what;
    }
    // Form1 is closed only after the last row was checked, because closing it ends the run and the
    // checks need both forms' handles.
    if (step == steps.size()) return layer::DeliverCloseRequest(Form1->Handle());
    steps[step++].act();
    PostMessageW(nullptr, WM_NULL, 0, 0);  // something to do, so the loop comes back here
  });

  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  // Without this, a loop that ended early would leave rows untried and the test would still pass.
  EXPECT_EQ(step, steps.size());
  EXPECT_EQ(atspi::ApplicationName(), "pellisk_unit_tests") << "the application's title, from the executable's name";
  EXPECT_EQ(atspi::RoleOf(root), Role::Application);
}

TEST_F(AtspiTreeTest, TheApplicationWindowIsNeverOneOfItsChildrenNorAnyWindowThatIsGone) {
  HWND form1 = nullptr;
  headless::OnIdle([&] {
    // Kept outside the handler because the handle is asked about again after the program has
    // ended.
    form1 = Form1->Handle();
    EXPECT_TRUE(atspi::Exists(WindowNode(form1)));
    EXPECT_FALSE(atspi::Exists(WindowNode(fw::Application->Handle())));
    for (const Node& child : atspi::ChildrenOf(Node{})) EXPECT_NE(child.window, fw::Application->Handle());
    // An invented handle: the answer must be no for a value that belongs to no window.
    EXPECT_FALSE(atspi::Exists(WindowNode(reinterpret_cast<HWND>(std::uintptr_t{0xDEAD}))));
    layer::DeliverCloseRequest(form1);
  });
  EXPECT_EQ(fw::RunProgram(&Pellisk), 0);
  EXPECT_FALSE(atspi::Exists(WindowNode(form1)));
  EXPECT_TRUE(atspi::ChildrenOf(Node{}).empty());
}

TEST_F(AtspiTreeTest, TheBoxIsAnAlertWithItsTextAndAFocusedOkButtonWhoseActionAnswersIt) {
  // Gives the box a program window to disable, so that its input states can be compared during and
  // after the box.
  Probe form({.name = "Form1"});
  // Counts every call of the handler, the early return included, so the final check for 1 also
  // fails if the box comes back to ask again.
  int turns = 0;
  RECT button{};
  headless::OnMessageBox([&](HWND box) {
    if (turns++ > 0) return;  // the click is on its way: nothing more from the user
    const Node alert = WindowNode(box);
    EXPECT_EQ(HeardChildren(Node{}), (std::vector<std::string>{"frame 'Form1'", "alert 'Caption'"}));
    EXPECT_EQ(HeardChildren(alert), (std::vector<std::string>{"label 'Stream read error.'", "push button 'OK'"}));
    // Both parts carry the box's own handle; only the Part value tells the text from the button.
    const Node text{Part::BoxText, box}, ok{Part::BoxButton, box};
    EXPECT_EQ(atspi::TextOf(text), "Stream read error.");
    EXPECT_EQ(atspi::StatesOf(alert), Bit(atspi::kModal) | kOnScreen | kTakesInput | Bit(atspi::kActive));
    EXPECT_EQ(atspi::StatesOf(ok), kOnScreen | kTakesInput | Bit(atspi::kFocusable) | Bit(atspi::kFocused) | Bit(atspi::kIsDefault));
    EXPECT_EQ(atspi::StatesOf(text), kOnScreen | kTakesInput);
    // Neither bit may be left. The check after the box is stricter than nonzero: it wants both
    // bits back.
    EXPECT_EQ(atspi::StatesOf(WindowNode(form.Handle())) & kTakesInput, 0u) << "the box disables the program's windows";
    EXPECT_EQ(atspi::ParentOf(ok), alert);
    EXPECT_EQ(atspi::IndexInParent(ok), 1);
    // The box at 300,200 on screen: its parts are where its face puts them, in its window and on screen.
    layer::DeliverMoved(box, POINT{300, 200});
    // The button's parent is the box, so window and parent coordinates agree, while screen
    // coordinates add the 300,200 the box was moved to.
    button = layer::ShownMessageBox()->face.button;
    EXPECT_EQ(atspi::ExtentsOf(ok, atspi::Coordinates::Window), button);
    EXPECT_EQ(atspi::ExtentsOf(ok, atspi::Coordinates::Parent), button);
    EXPECT_EQ(atspi::ExtentsOf(ok, atspi::Coordinates::Screen),
              (RECT{button.left + 300, button.top + 200, button.right + 300, button.bottom + 200}));
    const RECT label = atspi::ExtentsOf(text, atspi::Coordinates::Window);
    EXPECT_LT(label.bottom, button.top) << "the text is above the button";
    // Comes after the checks above because it answers the box that they read.
    EXPECT_TRUE(atspi::Click(ok));
    EXPECT_FALSE(atspi::Click(text)) << "the text has no action";
  });
  // Returns only once the box is answered, so the handler has to be set before this call and the
  // lines below see the tree without the box.
  platform::ShowMessageBox(nullptr, "Caption", "Stream read error.", platform::MessageBoxKind::Error, true);
  EXPECT_EQ(turns, 1) << "the click answered the box without a key from the user";
  EXPECT_EQ(HeardChildren(Node{}), (std::vector<std::string>{"frame 'Form1'"})) << "the box is gone from the tree";
  EXPECT_EQ(atspi::StatesOf(WindowNode(form.Handle())) & kTakesInput, kTakesInput);
}

TEST_F(AtspiTreeTest, AFormIsWhereItsClientAreaIsOnScreenAndAtTheOriginOfItsOwnWindow) {
  Probe form({.name = "Form1"});
  platform::SetClientSize(form.Handle(), 635, 299);
  // The position given is that of the client area: 40 + 635 = 675 and 60 + 299 = 359 are the right
  // and bottom edges expected on screen.
  layer::DeliverMoved(form.Handle(), POINT{40, 60});
  const Node n = WindowNode(form.Handle());
  EXPECT_EQ(atspi::ExtentsOf(n, atspi::Coordinates::Screen), (RECT{40, 60, 675, 359}));
  EXPECT_EQ(atspi::ExtentsOf(n, atspi::Coordinates::Parent), (RECT{40, 60, 675, 359})) << "the application has no place";
  EXPECT_EQ(atspi::ExtentsOf(n, atspi::Coordinates::Window), (RECT{0, 0, 635, 299}));
}

// D-Bus strings must be valid UTF-8 without a NUL. Bytes that are not become U+FFFD (EF BF BD):
// one for a sequence cut short, but one per byte for the overlong and surrogate forms, whose first
// two bytes already cannot belong together. The NUL case passes its length, 14, because a plain
// literal would end at the NUL and leave nothing to cut.
TEST_F(AtspiTreeTest, StringsAreMadeFitForTheBusWhateverTheProgramHoldsInThem) {
  struct Case {
    std::string in;
    std::string out;
  } cases[] = {
      {"Form1", "Form1"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x98\x80"},
      {"bad \xFF byte", "bad \xEF\xBF\xBD byte"},
      {"cut \xE2\x80", "cut \xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("up to\0 the NUL", 14), "up to"},
  };
  for (const Case& c : cases) EXPECT_EQ(layer::dbus_wire::BusString(c.in), c.out) << c.in;
}

}  // namespace
