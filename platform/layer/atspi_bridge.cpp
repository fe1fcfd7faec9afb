// SPDX-License-Identifier: MIT
// Every answer is made from the layer's windows at the moment it is asked, so nothing here can go
// stale; the events are the differences between what the last ones told and what is there now.
#include "platform/layer/atspi_bridge.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <tuple>

#include "platform/error.h"
#include "platform/layer/dbus_library.h"
#include "platform/layer/text.h"
#include "platform/utf8.h"

namespace layer::atspi {
namespace {

using dbus::BadArguments;
using dbus::Library;
using dbus::MessagePtr;
using dbus::Reader;
using dbus::Writer;

// Serves the program's windows to assistive technologies over the accessibility bus, as a tree of
// application, windows and the text and button of a message box. The constructor connects and
// sends Hello; its answer leads to Embed, and the answer to that opens the way for events. From
// then on the program's wait drives two paths: PrepareWait calls Sync, which compares the windows
// with what was last told and sends the differences, and ReadEvents takes messages in and passes
// them through Handle to Answer, where a Requests object writes the reply. An exception that
// reaches the wait marks the bridge as failed, and its owner drops it.
constexpr char kRootPath[] = "/org/a11y/atspi/accessible/root";
// Followed by the window's handle in decimal; PathOf writes such paths and NodeAt reads them.
constexpr std::string_view kPathPrefix = "/org/a11y/atspi/accessible/";
// Not a node of the tree: Bridge::Answer handles this path before it tries NodeAt.
constexpr char kCachePath[] = "/org/a11y/atspi/cache";
// Goes with an empty bus name to say that there is no object, as for a point that hits no child.
constexpr char kNullPath[] = "/org/a11y/atspi/null";

constexpr char kAccessible[] = "org.a11y.atspi.Accessible";
constexpr char kApplication[] = "org.a11y.atspi.Application";
constexpr char kComponent[] = "org.a11y.atspi.Component";
constexpr char kText[] = "org.a11y.atspi.Text";
constexpr char kAction[] = "org.a11y.atspi.Action";
constexpr char kCache[] = "org.a11y.atspi.Cache";
constexpr char kProperties[] = "org.freedesktop.DBus.Properties";
constexpr char kEventObject[] = "org.a11y.atspi.Event.Object";
constexpr char kEventWindow[] = "org.a11y.atspi.Event.Window";

constexpr char kToolkit[] = "Pellisk";
#ifndef PELLISK_VERSION
// Stands in when the build defines no version, so that the Version property still has a value.
#define PELLISK_VERSION "0"
#endif

// Requests answered in one turn; the replies that may wait to be sent before the bridge stops
// answering, and the requests that may wait to be answered before libdbus stops reading: a client
// that asks faster than the bus takes the answers is held at that, and the program's memory with
// it. A request is a hundred bytes or two; the largest message taken is a megabyte.
constexpr int kRequestsPerTurn = 64;
constexpr long kMaxOutgoing = 32 * 1024;
constexpr long kMaxIncoming = 32 * 1024;
constexpr long kMaxMessage = 1 << 20;

// A request the bridge answers with an error.
struct Fault {
  // Points at one of the constants below, so it outlives the throw. A Fault is not a
  // std::exception: Bridge::Answer turns it into an error reply, and the bridge goes on, where a
  // std::exception would end it.
  const char* name;
  std::string text;
};
constexpr char kUnknownObject[] = "org.freedesktop.DBus.Error.UnknownObject";
constexpr char kUnknownMethod[] = "org.freedesktop.DBus.Error.UnknownMethod";
constexpr char kUnknownInterface[] = "org.freedesktop.DBus.Error.UnknownInterface";
constexpr char kUnknownProperty[] = "org.freedesktop.DBus.Error.UnknownProperty";
constexpr char kReadOnly[] = "org.freedesktop.DBus.Error.PropertyReadOnly";
constexpr char kInvalidArgs[] = "org.freedesktop.DBus.Error.InvalidArgs";

// The states whose changes are told as events; the others never change while a node lives.
struct EventfulState {
  State state;
  // The word sent as the detail of the StateChanged event.
  const char* name;
};
constexpr EventfulState kEventful[] = {
    {kShowing, "showing"},     {kVisible, "visible"},     {kEnabled, "enabled"}, {kSensitive, "sensitive"},
    {kIconified, "iconified"}, {kActive, "active"},       {kFocused, "focused"},
};
// The states that say where the user is. Masking them out of a node's earlier states makes the
// next comparison see them as just gained, which is how a new window's activation and focus get
// told.
constexpr States kArrival = Bit(kActive) | Bit(kFocused);

// The order matters for a call that names no interface: Requests::Answer tries these in turn and
// the first that knows the method wins. GetAttributes on a box's text is therefore answered by
// Accessible, not by Text.
std::vector<const char*> InterfacesOf(const Node& node) {
  switch (node.part) {
    case Part::Application: return {kAccessible, kApplication};
    case Part::Window: return {kAccessible, kComponent};
    case Part::BoxText: return {kAccessible, kComponent, kText};
    case Part::BoxButton: return {kAccessible, kComponent, kAction};
  }
  return {kAccessible};
}

// The reverse of PathOf. With the prefix removed, "1234/text" gives handle 1234 and the rest
// "/text", so the text of the box with that handle. It checks the form of the path but not whether
// such a window exists; the caller must ask Exists before using the node.
std::optional<Node> NodeAt(std::string_view path) {
  if (path == kRootPath) return Node{};
  if (path.substr(0, kPathPrefix.size()) != kPathPrefix) return std::nullopt;
  path.remove_prefix(kPathPrefix.size());
  std::uintptr_t handle = 0;
  std::size_t digits = 0;
  // Twenty digits are enough for the largest 64-bit number. A further digit stays in the rest,
  // which then matches no known ending, so the path is refused.
  while (digits < path.size() && path[digits] >= '0' && path[digits] <= '9' && digits < 20) {
    handle = handle * 10 + static_cast<std::uintptr_t>(path[digits] - '0');
    ++digits;
  }
  if (digits == 0) return std::nullopt;
  const auto window = reinterpret_cast<HWND>(handle);
  // An empty rest is the window itself; anything other than the two known endings names no object.
  const std::string_view rest = path.substr(digits);
  if (rest.empty()) return Node{Part::Window, window};
  if (rest == "/text") return Node{Part::BoxText, window};
  if (rest == "/ok") return Node{Part::BoxButton, window};
  return std::nullopt;
}

// The set of 64 bits travels as two 32-bit numbers, the low half first: bit 33 becomes bit 1 of
// the second number.
void WriteStates(Writer& w, States states) {
  w.Container(DBUS_TYPE_ARRAY, "u", [&](Writer& a) {
    a.Uint32(static_cast<std::uint32_t>(states));
    a.Uint32(static_cast<std::uint32_t>(states >> 32));
  });
}

void WriteNoAttributes(Writer& w) {
  w.Container(DBUS_TYPE_ARRAY, "{ss}", [](Writer&) {});
}

// The text as the bus takes it, by characters: the offsets of the Text interface.
struct Characters {
  std::string text;
  // Has one entry more than there are characters, so that a slice can look up its end like its
  // start. "Grüße" gives 0, 1, 2, 4, 6, 7; an empty text gives just 0.
  std::vector<std::size_t> starts;  // where each character starts in text, then where the last ends

  // The offsets are taken from the converted text, not from raw, because that is the text the
  // client receives and counts in.
  explicit Characters(std::string_view raw) : text(dbus::BusString(raw)) {
    for (std::size_t at = 0; at < text.size(); at += platform::utf8::DecodeAt(text, at).length) starts.push_back(at);
    starts.push_back(text.size());
  }
  // The last entry is the end of the text and not a character, hence the minus one.
  int Count() const { return static_cast<int>(starts.size()) - 1; }
  // Requires 0 <= i < Count(); callers check the range first.
  char32_t At(int i) const { return platform::utf8::DecodeAt(text, starts[static_cast<std::size_t>(i)]).codePoint; }
  // Takes characters start up to but not including end, and tolerates offsets outside the text: a
  // negative or too large end means the end of the text, and start is brought into 0 to end. In
  // "Grüße", Slice(2, 4) copies bytes 2 to 6, which are "üß".
  std::string Slice(int start, int end) const {
    const int count = Count();
    if (end < 0 || end > count) end = count;
    start = std::clamp(start, 0, end);
    const std::size_t from = starts[static_cast<std::size_t>(start)], to = starts[static_cast<std::size_t>(end)];
    return text.substr(from, to - from);
  }

  // The span around offset at a granularity: 0 a character, 1 a word (with the spaces after
  // it), 2 to 4 a sentence, line or paragraph, which in a box's text are all the text between
  // line breaks. [count, count) past the end.
  std::pair<int, int> Around(int offset, std::uint32_t granularity) const {
    const int count = Count();
    // Also covers an empty text, where count is 0 and no offset is inside. The empty span at the
    // end makes the caller send an empty string rather than an error.
    if (offset < 0 || offset >= count) return {count, count};
    if (granularity == 0) return {offset, offset + 1};
    auto isBreak = [&](int i) { return At(i) == U'\n'; };
    auto isSpace = [&](int i) { return At(i) == U' ' || isBreak(i); };
    int start = offset, end = offset;
    // In "Save the file", offset 5 is the t of "the": start stays at 5, end runs to the space at 8
    // and then over it, which gives 5 to 9. A line break is not taken in, so a word does not reach
    // into the next line.
    if (granularity == 1) {
      while (start > 0 && !isSpace(start - 1)) --start;
      while (end < count && !isSpace(end)) ++end;
      while (end < count && isSpace(end) && !isBreak(end)) ++end;
    } else {
      while (start > 0 && !isBreak(start - 1)) --start;
      while (end < count && !isBreak(end)) ++end;
      // The line break belongs to the line it ends, so that lines read one after another cover the
      // whole text. In "ab\ncd", offset 1 gives 0 to 3 and offset 3 gives 3 to 5.
      if (end < count) ++end;
    }
    return {start, end};
  }
};

// The granularity that a boundary type of GetText{Before,At,After}Offset reads by: character,
// word start and end, sentence start and end, line start and end.
std::uint32_t GranularityOfBoundary(std::uint32_t boundary) {
  switch (boundary) {
    case 0: return 0;
    case 1: case 2: return 1;
    case 3: case 4: return 2;
    default: return 3;
  }
}

// libdbus gives null when memory runs out; throwing here spares callers the check.
MessagePtr NewReturn(DBusMessage* request) {
  MessagePtr reply(Library().dbus_message_new_method_return_(request));
  if (!reply) throw std::bad_alloc();
  return reply;
}

}  // namespace

// One request's answer, written into reply.
class Requests {
 public:
  // The reader starts at the first argument and moves on with each read, so a method must take its
  // arguments in the order the caller sent them.
  Requests(Bridge& bridge, DBusMessage* request, const Node& node) : b_(bridge), request_(request), node_(node), in_(request) {}

  // Finds the interface that answers the call and returns its finished reply; an unknown interface
  // or method leaves as a Fault, which Bridge::Answer sends as an error.
  MessagePtr Answer(std::string_view interface, std::string_view member) {
    const std::vector<const char*> interfaces = InterfacesOf(node_);
    // Comes before the check below, because InterfacesOf does not list the properties interface
    // although every node answers it.
    if (interface == kProperties) return Properties(member);
    if (!interface.empty() && std::find_if(interfaces.begin(), interfaces.end(), [&](const char* i) { return interface == i; }) ==
                                  interfaces.end()) {
      throw Fault{kUnknownInterface, "the object has no interface " + std::string(interface)};
    }
    for (const char* i : interfaces) {
      if (!interface.empty() && interface != i) continue;
      // Each interface tried gets a fresh reply. One that does not know the method returns false
      // before it reads or writes anything, so the arguments are still unread for the next.
      MessagePtr reply = NewReturn(request_);
      Writer out(reply.get());
      if (Method(i, member, out)) return reply;
    }
    throw Fault{kUnknownMethod, "the object has no method " + std::string(member)};
  }

 private:
  // An object is named to clients by the program's own name on the bus together with the node's
  // path.
  void Ref(Writer& w, const Node& node) {
    const std::string path = b_.PathOf(node);
    w.Reference(b_.uniqueName_, path.c_str());
  }
  // The application's parent is the desktop, which belongs to another program on the bus. Its name
  // and path come with the registry's answer to Embed; until then the parent is the null
  // reference.
  void ParentRef(Writer& w) {
    if (node_.part != Part::Application) return Ref(w, ParentOf(node_));
    if (b_.desktopName_.empty()) return w.Reference("", kNullPath);
    w.Reference(b_.desktopName_, b_.desktopPath_.c_str());
  }
  void ChildRefs(Writer& w, const Node& node) {
    w.Container(DBUS_TYPE_ARRAY, "(so)", [&](Writer& a) {
      for (const Node& child : ChildrenOf(node)) Ref(a, child);
    });
  }
  void InterfaceNames(Writer& w, const Node& node) {
    w.Container(DBUS_TYPE_ARRAY, "s", [&](Writer& a) {
      for (const char* i : InterfacesOf(node)) a.String(i);
    });
  }
  Coordinates CoordinatesArg() {
    const std::uint32_t c = in_.Uint32();
    // Checked before the cast, so that a number from the bus cannot become a value the enumeration
    // lacks. Bridge::Answer turns the exception into an invalid-arguments error.
    if (c > 2) throw BadArguments{};
    return static_cast<Coordinates>(c);
  }

  // Like the five functions it calls, it returns false for a method it does not know and leaves
  // the reader and the reply untouched then; Answer relies on that to try the next interface.
  bool Method(std::string_view interface, std::string_view member, Writer& out) {
    if (interface == kAccessible) return AccessibleMethod(member, out);
    if (interface == kApplication) return ApplicationMethod(member, out);
    if (interface == kComponent) return ComponentMethod(member, out);
    if (interface == kText) return TextMethod(member, out);
    if (interface == kAction) return ActionMethod(member, out);
    return false;
  }

  bool AccessibleMethod(std::string_view member, Writer& out) {
    if (member == "GetChildAtIndex") {
      const std::int32_t index = in_.Int32();
      const std::vector<Node> children = ChildrenOf(node_);
      // The children are looked up at the moment of the call, so an index the client learned
      // earlier may be out of range by now.
      if (index < 0 || static_cast<std::size_t>(index) >= children.size()) {
        throw Fault{kInvalidArgs, "no child at index " + std::to_string(index)};
      }
      Ref(out, children[static_cast<std::size_t>(index)]);
    } else if (member == "GetChildren") {
      ChildRefs(out, node_);
    } else if (member == "GetIndexInParent") {
      out.Int32(IndexInParent(node_));
    } else if (member == "GetRelationSet") {
      // No relations are offered, but the array still has to carry the signature of its elements.
      out.Container(DBUS_TYPE_ARRAY, "(ua(so))", [](Writer&) {});
    } else if (member == "GetRole") {
      out.Uint32(static_cast<std::uint32_t>(RoleOf(node_)));
    } else if (member == "GetRoleName" || member == "GetLocalizedRoleName") {
      out.String(RoleName(RoleOf(node_)));
    } else if (member == "GetState") {
      WriteStates(out, StatesOf(node_));
    } else if (member == "GetAttributes") {
      out.Container(DBUS_TYPE_ARRAY, "{ss}", [](Writer& a) {
        a.Container(DBUS_TYPE_DICT_ENTRY, nullptr, [](Writer& e) {
          e.String("toolkit");
          e.String(kToolkit);
        });
      });
    } else if (member == "GetApplication") {
      // A default-made Node is the application, the root of the tree.
      Ref(out, Node{});
    } else if (member == "GetInterfaces") {
      InterfaceNames(out, node_);
    } else {
      return false;
    }
    return true;
  }

  bool ApplicationMethod(std::string_view member, Writer& out) {
    if (member == "GetLocale") {
      // The kind of locale asked for is read and ignored, since the answer is the same for all.
      in_.Uint32();
      out.String("en");
      return true;
    }
    return false;
  }

  bool ComponentMethod(std::string_view member, Writer& out) {
    if (member == "GetExtents") {
      // The rectangle holds edges, while the bus wants a position and a size: edges 10, 20, 110,
      // 50 are sent as 10, 20, 100, 30.
      const RECT r = ExtentsOf(node_, CoordinatesArg());
      out.Container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& s) {
        s.Int32(r.left);
        s.Int32(r.top);
        s.Int32(r.right - r.left);
        s.Int32(r.bottom - r.top);
      });
    } else if (member == "GetPosition") {
      // The two numbers go out as separate values here, not wrapped in a structure as for
      // GetExtents.
      const RECT r = ExtentsOf(node_, CoordinatesArg());
      out.Int32(r.left);
      out.Int32(r.top);
    } else if (member == "GetSize") {
      // The request carries no coordinate type, and a difference of edges needs no particular
      // origin, so window coordinates serve.
      const RECT r = ExtentsOf(node_, Coordinates::Window);
      out.Int32(r.right - r.left);
      out.Int32(r.bottom - r.top);
    } else if (member == "Contains" || member == "GetAccessibleAtPoint") {
      // The two reads run in the order written, x before y; as arguments of a single function call
      // their order would not be fixed.
      const std::int32_t x = in_.Int32(), y = in_.Int32();
      const Coordinates c = CoordinatesArg();
      auto inside = [&](const Node& n) {
        const RECT r = ExtentsOf(n, c);
        // The right and bottom edges lie outside, so a point on the border of two adjoining nodes
        // belongs to one of them. With edges 10 and 110, x = 109 is inside and x = 110 is not.
        return x >= r.left && x < r.right && y >= r.top && y < r.bottom;
      };
      if (member == "Contains") {
        out.Bool(inside(node_));
      } else {
        const std::vector<Node> children = ChildrenOf(node_);
        // Looks at direct children, not deeper; the first in their order that contains the point
        // wins. A client reaches a box's button by asking the application for the window and then
        // the window for its part.
        const auto hit = std::find_if(children.begin(), children.end(), inside);
        if (hit == children.end()) {
          out.Reference("", kNullPath);
        } else {
          Ref(out, *hit);
        }
      }
    } else if (member == "GetLayer") {
      out.Uint32(node_.part == Part::Window ? 7 : 3);  // a window, a widget in one
    } else if (member == "GetMDIZOrder") {
      out.Int16(-1);
    } else if (member == "GrabFocus") {
      // A program cannot take the focus on the desktop's behalf; its box's button has it already.
      out.Bool(node_.part == Part::BoxButton && (StatesOf(node_) & Bit(kFocused)) != 0);
    } else if (member == "GetAlpha") {
      out.Double(1.0);
    } else if (member == "SetExtents" || member == "SetPosition" || member == "SetSize" || member == "ScrollTo" ||
               member == "ScrollToPoint") {
      out.Bool(false);  // the desktop places and sizes the windows
    } else {
      return false;
    }
    return true;
  }

  bool TextMethod(std::string_view member, Writer& out) {
    // Built anew for each request from the text as it stands, so all offsets below count
    // characters of the same text that is sent.
    const Characters chars(TextOf(node_));
    auto span = [&](std::pair<int, int> s) {
      out.String(chars.Slice(s.first, s.second));
      out.Int32(s.first);
      out.Int32(s.second);
    };
    if (member == "GetText") {
      const std::int32_t start = in_.Int32(), end = in_.Int32();
      out.String(chars.Slice(start, end));
    } else if (member == "GetCharacterAtOffset") {
      const std::int32_t at = in_.Int32();
      // The range check keeps At inside the text; an offset outside it is answered with 0, not
      // with an error.
      out.Int32(at >= 0 && at < chars.Count() ? static_cast<std::int32_t>(chars.At(at)) : 0);
    } else if (member == "GetStringAtOffset") {
      const std::int32_t at = in_.Int32();
      // Granularities above 4 are treated as 4, a paragraph. The offset is read in a statement of
      // its own so that it comes off the request first.
      span(chars.Around(at, std::min(in_.Uint32(), 4u)));
    } else if (member == "GetTextAtOffset" || member == "GetTextBeforeOffset" || member == "GetTextAfterOffset") {
      const std::int32_t at = in_.Int32();
      const std::uint32_t granularity = GranularityOfBoundary(in_.Uint32());
      std::pair<int, int> s = chars.Around(at, granularity);
      // Steps from the span around the offset to the one that ends where it starts. For words in
      // "Save the file" at offset 5 the span is 5 to 9, so the text before is found around 4 and
      // gives 0 to 5. At the start of the text there is none, hence the empty span.
      if (member == "GetTextBeforeOffset") s = s.first > 0 ? chars.Around(s.first - 1, granularity) : std::pair{0, 0};
      // The following span starts where this one ends: 9 to 13 in the same example. Past the last
      // span Around returns an empty one at the end.
      if (member == "GetTextAfterOffset") s = chars.Around(s.second, granularity);
      span(s);
    } else if (member == "GetNSelections") {
      out.Int32(0);
    } else if (member == "GetSelection") {
      // The selection's number is taken and ignored: there are no selections, so the answer is an
      // empty range.
      in_.Int32();
      out.Int32(0);
      out.Int32(0);
    } else if (member == "SetCaretOffset" || member == "AddSelection" || member == "RemoveSelection" ||
               member == "SetSelection") {
      out.Bool(false);  // the box's text cannot be selected
    } else if (member == "GetAttributeValue") {
      in_.Int32();
      in_.String();
      out.String("");
    } else if (member == "GetAttributes" || member == "GetAttributeRun") {
      in_.Int32();
      WriteNoAttributes(out);
      // One run without attributes covers the whole text, from 0 to the character count.
      out.Int32(0);
      out.Int32(chars.Count());
    } else if (member == "GetDefaultAttributes" || member == "GetDefaultAttributeSet") {
      WriteNoAttributes(out);
    } else {
      return false;
    }
    return true;
  }

  bool ActionMethod(std::string_view member, Writer& out) {
    if (member == "GetActions") {
      out.Container(DBUS_TYPE_ARRAY, "(sss)", [](Writer& a) {
        a.Container(DBUS_TYPE_STRUCT, nullptr, [](Writer& s) {
          s.String("click");
          s.String("Answers the box");
          s.String("");
        });
      });
      return true;
    }
    // These methods all take the action's index as their first argument, so it is read and checked
    // once for them. Other names must be turned away before that read.
    const bool indexed = member == "DoAction" || member == "GetName" || member == "GetLocalizedName" ||
                         member == "GetDescription" || member == "GetKeyBinding";
    if (!indexed) return false;
    if (in_.Int32() != 0) throw Fault{kInvalidArgs, "the button has one action, 0"};
    if (member == "DoAction") {
      // Carries out the click within the request and reports whether it took effect.
      out.Bool(Click(node_));
    } else if (member == "GetDescription") {
      out.String("Answers the box");
    } else if (member == "GetKeyBinding") {
      out.String("");
    } else {
      out.String("click");
    }
    return true;
  }

  // ---- Properties ----------------------------------------------------------------------------------

  // Writes the property's value as a variant (out null: only says whether there is one); false when
  // the interface has no such property.
  bool Property(std::string_view interface, std::string_view name, Writer* out) {
    auto variant = [&](const char* signature, auto fill) {
      // The fill function runs inside the call to Container, so the values it refers to are still
      // alive.
      if (out) out->Container(DBUS_TYPE_VARIANT, signature, fill);
      return true;
    };
    auto string = [&](std::string_view value) { return variant("s", [&](Writer& v) { v.String(value); }); };
    auto int32 = [&](std::int32_t value) { return variant("i", [&](Writer& v) { v.Int32(value); }); };
    if (interface == kAccessible) {
      if (name == "Name") return string(NameOf(node_));
      if (name == "Description" || name == "AccessibleId") return string("");
      if (name == "Locale") return string("en");  // the program's words are English
      if (name == "ChildCount") return int32(static_cast<std::int32_t>(ChildrenOf(node_).size()));
      if (name == "Parent") return variant("(so)", [&](Writer& v) { ParentRef(v); });
    } else if (interface == kApplication && node_.part == Part::Application) {
      if (name == "ToolkitName") return string(kToolkit);
      if (name == "Version") return string(PELLISK_VERSION);
      if (name == "AtspiVersion") return string("2.1");
      if (name == "Id") return int32(b_.id_);
    } else if (interface == kText && node_.part == Part::BoxText) {
      // Counts characters as the Text methods do, so the number fits the offsets they take.
      if (name == "CharacterCount") return int32(Characters(TextOf(node_)).Count());
      if (name == "CaretOffset") return int32(0);
    } else if (interface == kAction && node_.part == Part::BoxButton) {
      if (name == "NActions") return int32(1);
    }
    return false;
  }

  // GetAll walks this list and asks Property about each name. A property added to Property but not
  // here could be read by Get and would be missing from GetAll.
  static constexpr std::string_view kPropertyNames[] = {
      "Name",   "Description",  "Parent",         "ChildCount",    "Locale", "AccessibleId", "ToolkitName",
      "Version", "AtspiVersion", "Id",             "CharacterCount", "CaretOffset", "NActions",
  };

  MessagePtr Properties(std::string_view member) {
    // Get, GetAll and Set share the interface name as their first argument.
    const std::string interface = in_.String();
    MessagePtr reply = NewReturn(request_);
    Writer out(reply.get());
    if (member == "Get") {
      const std::string name = in_.String();
      if (!Property(interface, name, &out)) throw Fault{kUnknownProperty, "no property " + interface + "." + name};
    } else if (member == "GetAll") {
      // An interface the node does not have gives an empty dictionary, not an error.
      out.Container(DBUS_TYPE_ARRAY, "{sv}", [&](Writer& all) {
        for (std::string_view name : kPropertyNames) {
          // Asks first without writing, because an entry once opened must receive both its key and
          // its value.
          if (!Property(interface, name, nullptr)) continue;
          all.Container(DBUS_TYPE_DICT_ENTRY, nullptr, [&](Writer& entry) {
            entry.String(name);
            Property(interface, name, &entry);
          });
        }
      });
    } else if (member == "Set") {
      const std::string name = in_.String();
      // The registry numbers the application when it embeds it.
      if (interface != kApplication || name != "Id" || node_.part != Part::Application) {
        // Covers every other property, those that do not exist included.
        throw Fault{kReadOnly, "the property " + interface + "." + name + " cannot be set"};
      }
      // The new value comes wrapped in a variant; later reads of the Id property return it.
      b_.id_ = in_.VariantInt32();
    } else {
      throw Fault{kUnknownMethod, "the object has no method " + std::string(member)};
    }
    return reply;
  }

  Bridge& b_;
  // Borrowed: the message is owned by ReadEvents, which keeps it until the answer has been sent.
  DBusMessage* request_;
  Node node_;
  Reader in_;  // the request's arguments, read by the one method that answers it
};

// Opens the connection and sends Hello without waiting for the answer, which Handle takes up
// later. If the constructor throws, the destructor does not run, so each failure after the
// connection is open must close and release it here.
Bridge::Bridge(const std::string& address) {
  const dbus::Api& api = Library();
  DBusError error;
  api.dbus_error_init_(&error);
  // A private connection is not shared with other users of libdbus in the process, so closing it
  // affects nobody else; in return its owner has to close it before releasing it.
  connection_ = api.dbus_connection_open_private_(address.c_str(), &error);
  if (!connection_) {
    // Copied before the error is freed, since the message belongs to it.
    const std::string why = error.message ? error.message : "no reason given";
    api.dbus_error_free_(&error);
    throw platform::Error("cannot connect to the accessibility bus " + text::Quoted(address) + ": " + why);
  }
  api.dbus_connection_set_max_received_size_(connection_, kMaxIncoming);
  api.dbus_connection_set_max_message_size_(connection_, kMaxMessage);
  // libdbus says through its watches when it wants to read or write: the wait polls for that and
  // nothing else, so that a bus that is slow to answer is waited for, never spun on.
  auto add = [](DBusWatch* watch, void* bridge) -> dbus_bool_t {
    // The watches stay libdbus's own; the list holds pointers that the remove function takes out
    // again.
    static_cast<Bridge*>(bridge)->watches_.push_back(watch);
    return 1;
  };
  auto remove = [](DBusWatch* watch, void* bridge) { std::erase(static_cast<Bridge*>(bridge)->watches_, watch); };
  // Hands libdbus the address of this object, so the bridge must stay where it is in memory for as
  // long as the connection lives.
  if (!api.dbus_connection_set_watch_functions_(connection_, add, remove, nullptr, this, nullptr)) {
    api.dbus_connection_close_(connection_);
    api.dbus_connection_unref_(connection_);
    throw std::bad_alloc();
  }
  // A bus expects Hello as the first message of a connection and gives the connection its name in
  // the answer. Opening a connection this way does not send it.
  MessagePtr hello(api.dbus_message_new_method_call_("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "Hello"));
  dbus_uint32_t serial = 0;
  if (!hello || !api.dbus_connection_send_(connection_, hello.get(), &serial)) {
    api.dbus_connection_close_(connection_);
    api.dbus_connection_unref_(connection_);
    throw std::bad_alloc();
  }
  // Handle recognises the answer by this number.
  helloSerial_ = serial;
  // Comes last, when nothing can fail any more before the wait may call the object.
  layer::JoinWait(*this);
}

Bridge::~Bridge() {
  // Leaves the wait first, so that it cannot call a bridge whose connection is closed. Closing may
  // still call the remove function above; the list of watches it changes lives until this body has
  // ended.
  layer::LeaveWait(*this);
  Library().dbus_connection_close_(connection_);
  Library().dbus_connection_unref_(connection_);
}

bool Bridge::Connected() const { return Library().dbus_connection_get_is_connected_(connection_) != FALSE; }

// True for good once an exception has been caught, even if the socket is still open. The owner
// asks this to know when to drop the bridge.
bool Bridge::Lost() const { return failed_ || !Connected(); }

WaitFor Bridge::PrepareWait() {
  if (Lost()) return {};
  try {
    // Runs before the watches are read, because the events it sends can make libdbus want to
    // write, and the poll must then include that.
    Sync();
  } catch (const std::exception& e) {
    failed_ = true;
    Report(e.what());
    return {};
  }
  const dbus::Api& api = Library();
  WaitFor w;
  for (DBusWatch* watch : watches_) {
    // A disabled watch is one libdbus does not want polled just now, for instance for writing when
    // nothing is queued.
    if (!api.dbus_watch_get_enabled_(watch)) continue;
    const int fd = api.dbus_watch_get_unix_fd_(watch);
    if (w.fd >= 0 && fd != w.fd) continue;  // a connection has one socket
    w.fd = fd;
    const unsigned flags = api.dbus_watch_get_flags_(watch);
    // Reading and writing may come as separate watches on the one socket; their wishes are added
    // up into a single set of poll events.
    if (flags & DBUS_WATCH_READABLE) w.events |= POLLIN;
    if (flags & DBUS_WATCH_WRITABLE) w.events |= POLLOUT;
  }
  // Messages that libdbus has already read from the socket would not wake the poll, so the wait is
  // told not to sleep while some are left.
  w.ready = HasWork();
  return w;
}

void Bridge::ReadEvents(short revents) {
  if (Lost()) return;
  try {
    const dbus::Api& api = Library();
    // A copy, because libdbus may add or remove watches from within the handling call and so
    // change the list during the loop.
    const std::vector<DBusWatch*> watches = watches_;
    for (DBusWatch* watch : watches) {
      // Handling one watch may take another away.
      if (std::find(watches_.begin(), watches_.end(), watch) == watches_.end() || !api.dbus_watch_get_enabled_(watch)) continue;
      const unsigned wanted = api.dbus_watch_get_flags_(watch);
      unsigned flags = 0;
      if ((revents & POLLIN) && (wanted & DBUS_WATCH_READABLE)) flags |= DBUS_WATCH_READABLE;
      if ((revents & POLLOUT) && (wanted & DBUS_WATCH_WRITABLE)) flags |= DBUS_WATCH_WRITABLE;
      // Errors and hang-ups are passed on whether or not the watch asked for them, so that libdbus
      // learns that the connection has ended.
      if (revents & POLLERR) flags |= DBUS_WATCH_ERROR;
      if (revents & POLLHUP) flags |= DBUS_WATCH_HANGUP;
      if (flags) api.dbus_watch_handle_(watch, flags);
    }
    // Stops after a fixed number so that a busy client cannot hold up the program's own windows;
    // what is left makes HasWork true and is taken in the next turn. The backlog is checked again
    // before each message, as each answer adds to it.
    for (int i = 0; i < kRequestsPerTurn && Connected() && !Backlogged(); ++i) {
      MessagePtr message(api.dbus_connection_pop_message_(connection_));
      if (!message) break;
      Handle(message.get());
    }
  } catch (const std::exception& e) {
    failed_ = true;
    Report(e.what());
  }
}

// Says that clients are not taking the answers fast enough. Events and answers both pause then,
// until the socket has taken enough of what is queued.
bool Bridge::Backlogged() const { return Library().dbus_connection_get_outgoing_size_(connection_) > kMaxOutgoing; }

bool Bridge::HasWork() const {
  // Without the backlog test the wait would return at once, over and over, for messages that
  // ReadEvents then refuses to take.
  return !Backlogged() && Library().dbus_connection_get_dispatch_status_(connection_) == DBUS_DISPATCH_DATA_REMAINS;
}

// Sorts a message: calls are answered, and replies are matched by serial number with the two calls
// the bridge itself makes, Hello and Embed. Replies with another number are ignored.
void Bridge::Handle(DBusMessage* message) {
  const dbus::Api& api = Library();
  switch (api.dbus_message_get_type_(message)) {
    case DBUS_MESSAGE_TYPE_METHOD_CALL:
      Answer(message);
      return;
    case DBUS_MESSAGE_TYPE_METHOD_RETURN:
    case DBUS_MESSAGE_TYPE_ERROR: {
      const std::uint32_t serial = api.dbus_message_get_reply_serial_(message);
      const bool error = api.dbus_message_get_type_(message) == DBUS_MESSAGE_TYPE_ERROR;
      auto why = [&] {
        const char* name = api.dbus_message_get_error_name_(message);
        return std::string(name ? name : "an error");
      };
      if (serial == helloSerial_) {
        Reader in(message);
        try {
          // Sends an error reply down the same way as an answer without a name; the message below
          // tells the two apart.
          if (error) throw BadArguments{};
          uniqueName_ = in.String();
        } catch (const BadArguments&) {
          throw platform::Error("the accessibility bus did not give the program a name: " + (error ? why() : "no name in its answer"));
        }
        // Has to wait until now, since the embedding tells the registry the name just received.
        Embed();
      } else if (serial == embedSerial_) {
        // The exception ends in ReadEvents, which reports it and marks the bridge as failed.
        if (error) throw platform::Error("the accessibility registry did not embed the program: " + why());
        // The answer is the desktop, the application's parent.
        try {
          Reader in(message);
          std::tie(desktopName_, desktopPath_) = in.Reference();
        } catch (const BadArguments&) {
          throw platform::Error("the accessibility registry answered the embedding with something else than the desktop");
        }
        // Until this is set Sync does nothing, so no event goes out before the registry knows the
        // program.
        embedded_ = true;
        // From here on every change is told; what is there now the registry's clients read. But
        // the window that is active, and what has the focus in it, are told once more, as if they
        // had just taken them: a screen reader that was there before the program hears where the
        // user is (a box that came up at start, say).
        seen_.clear();
        // Remembers the windows already there, so that the next Sync does not announce them as
        // added.
        children_ = ChildrenOf(Node{});
        for (const Node& child : children_) {
          seen_.push_back(Seen{child, StatesOf(child) & ~kArrival, std::string(NameOf(child))});
          for (const Node& part : ChildrenOf(child)) seen_.push_back(Seen{part, StatesOf(part) & ~kArrival, std::string(NameOf(part))});
        }
      }
      return;
    }
    default:
      return;  // signals: the bus's own notices, which the bridge needs none of
  }
}

// Introduces the program to the registry by its name and root object. The answer comes later as a
// message and is recognised in Handle by the serial kept here.
void Bridge::Embed() {
  const dbus::Api& api = Library();
  MessagePtr embed(api.dbus_message_new_method_call_("org.a11y.atspi.Registry", kRootPath, "org.a11y.atspi.Socket", "Embed"));
  if (!embed) throw std::bad_alloc();
  {
    Writer out(embed.get());
    out.Reference(uniqueName_, kRootPath);
  }
  dbus_uint32_t serial = 0;
  if (!api.dbus_connection_send_(connection_, embed.get(), &serial)) throw std::bad_alloc();
  embedSerial_ = serial;
}

// Must stay the reverse of NodeAt, because clients send these paths back in their requests. The
// button of the box with handle 1234 gets the prefix followed by "1234/ok".
std::string Bridge::PathOf(const Node& node) const {
  if (node.part == Part::Application) return kRootPath;
  std::string path(kPathPrefix);
  path += std::to_string(reinterpret_cast<std::uintptr_t>(node.window));
  if (node.part == Part::BoxText) path += "/text";
  if (node.part == Part::BoxButton) path += "/ok";
  return path;
}

// Answers one call from the bus. Whatever is wrong with the request itself becomes an error reply,
// so a bad request costs the client its answer but not the program its bridge; running out of
// memory is passed on and ends it.
void Bridge::Answer(DBusMessage* request) {
  const dbus::Api& api = Library();
  const char* path = api.dbus_message_get_path_(request);
  const char* interface = api.dbus_message_get_interface_(request);
  const char* member = api.dbus_message_get_member_(request);
  MessagePtr reply;
  auto fault = [&](const char* name, const std::string& text) {
    // Replaces whatever reply was begun, so a half-written one is not sent.
    reply.reset(api.dbus_message_new_error_(request, name, dbus::BusString(text).c_str()));
    if (!reply) throw std::bad_alloc();
  };
  try {
    // libdbus gives null for a field the message does not have, and a string_view must not be made
    // from null. The interface is optional in a method call, so an empty one is a normal case.
    const std::string_view p = path ? path : "";
    const std::string_view i = interface ? interface : "";
    const std::string_view m = member ? member : "";
    // Tells the whole tree in one reply, with the same facts a client could ask of each node in
    // turn.
    if (p == kCachePath) {
      if ((!i.empty() && i != kCache) || m != "GetItems") throw Fault{kUnknownMethod, "the cache has only GetItems"};
      reply = NewReturn(request);
      Writer out(reply.get());
      out.Container(DBUS_TYPE_ARRAY, "((so)(so)(so)iiassusau)", [&](Writer& a) {
        std::vector<Node> pending{Node{}};
        while (!pending.empty()) {
          const Node node = pending.back();
          pending.pop_back();
          const std::vector<Node> children = ChildrenOf(node);
          // Pushed in reverse because the last one in is the first taken out. The nodes are thus
          // listed parents first and children in order: the application, the first window, its
          // parts, then the second window.
          pending.insert(pending.end(), children.rbegin(), children.rend());
          a.Container(DBUS_TYPE_STRUCT, nullptr, [&](Writer& s) {
            const std::string self = PathOf(node), parent = PathOf(ParentOf(node));
            s.Reference(uniqueName_, self.c_str());
            s.Reference(uniqueName_, kRootPath);
            if (node.part == Part::Application) {
              // The application's parent is an object of another program, so its bus name differs
              // from that in all the other references. Before the embedding is answered it is the
              // null reference.
              s.Reference(desktopName_, desktopName_.empty() ? kNullPath : desktopPath_.c_str());
            } else {
              s.Reference(uniqueName_, parent.c_str());
            }
            s.Int32(IndexInParent(node));
            s.Int32(static_cast<std::int32_t>(children.size()));
            s.Container(DBUS_TYPE_ARRAY, "s", [&](Writer& names) {
              for (const char* name : InterfacesOf(node)) names.String(name);
            });
            s.String(NameOf(node));
            s.Uint32(static_cast<std::uint32_t>(RoleOf(node)));
            s.String("");
            WriteStates(s, StatesOf(node));
          });
        }
      });
    } else {
      const std::optional<Node> node = NodeAt(p);
      // NodeAt accepts any number as a handle, and a client may hold the path of a window closed
      // since, so the node is looked for before anything is asked of it.
      if (!node || !Exists(*node)) throw Fault{kUnknownObject, "no object at " + std::string(p)};
      reply = Requests(*this, request, *node).Answer(i, m);
    }
  } catch (const Fault& f) {
    fault(f.name, f.text);
  } catch (const BadArguments&) {
    fault(kInvalidArgs, std::string("the arguments do not fit ") + (member ? member : "the method"));
  }
  // The caller wants no reply, but the method has run all the same: a DoAction sent this way still
  // presses the button.
  if (api.dbus_message_get_no_reply_(request)) return;
  // libdbus keeps its own reference to a queued message, so releasing the reply at the end of this
  // function does not withdraw it.
  if (!api.dbus_connection_send_(connection_, reply.get(), nullptr)) throw std::bad_alloc();
}

// ---- Events ------------------------------------------------------------------------------------------

class Events {
 public:
  explicit Events(Bridge& bridge) : b_(bridge) {}

  // Sends one event as a signal from the source's path. The body has a fixed shape: a detail word,
  // two numbers, a variant and a dictionary that stays empty here. The variant holds a reference
  // to child if one is given, and the number 0 otherwise.
  void Emit(const Node& source, const char* interface, const char* member, std::string_view detail, int detail1,
            const Node* child = nullptr) {
    const dbus::Api& api = Library();
    const std::string path = b_.PathOf(source);
    MessagePtr signal(api.dbus_message_new_signal_(path.c_str(), interface, member));
    if (!signal) throw std::bad_alloc();
    {
      Writer out(signal.get());
      out.String(detail);
      out.Int32(detail1);
      out.Int32(0);
      if (child) {
        out.Container(DBUS_TYPE_VARIANT, "(so)", [&](Writer& v) {
          const std::string childPath = b_.PathOf(*child);
          v.Reference(b_.uniqueName_, childPath.c_str());
        });
      } else {
        out.Container(DBUS_TYPE_VARIANT, "i", [](Writer& v) { v.Int32(0); });
      }
      out.Container(DBUS_TYPE_ARRAY, "{sv}", [](Writer&) {});
    }
    if (!api.dbus_connection_send_(b_.connection_, signal.get(), nullptr)) throw std::bad_alloc();
  }

  // A window's activation and minimising are told twice, as a change of state and as a window
  // event. When a window becomes active, "active" with 1 is followed by "Activate"; a button that
  // gains the focus sends the first kind alone.
  void StateChanged(const Node& node, const EventfulState& s, bool on) {
    Emit(node, kEventObject, "StateChanged", s.name, on ? 1 : 0);
    if (node.part != Part::Window) return;
    if (s.state == kActive) Emit(node, kEventWindow, on ? "Activate" : "Deactivate", "", 0);
    if (s.state == kIconified) Emit(node, kEventWindow, on ? "Minimize" : "Restore", "", 0);
  }

 private:
  Bridge& b_;
};

// Compares the nodes last told about with those there now, sends the differences in a fixed order,
// and then remembers the new picture.
void Bridge::Sync() {
  // Returning here leaves the remembered picture as it was, so nothing is lost: the next run tells
  // the whole difference at once. A state that changed and changed back in between is not told.
  if (!embedded_ || !Connected() || Backlogged()) return;
  struct Change {
    Node node;
    States before;
    States after;
    std::string name;
    bool nameChanged;
  };
  std::vector<Change> changes;
  std::vector<Node> nodes;
  // Known nodes are put in first, those gone since included, so that their losses are found as
  // well as the gains of new ones.
  for (const Seen& s : seen_) nodes.push_back(s.node);
  const std::vector<Node> children = ChildrenOf(Node{});
  for (const Node& child : children) {
    nodes.push_back(child);
    for (const Node& part : ChildrenOf(child)) nodes.push_back(part);
  }
  for (const Node& node : nodes) {
    // A node that was there before and still is appears twice in the list; it is compared once.
    if (std::any_of(changes.begin(), changes.end(), [&](const Change& c) { return c.node == node; })) continue;
    const auto seen = std::find_if(seen_.begin(), seen_.end(), [&](const Seen& s) { return s.node == node; });
    const bool exists = Exists(node);
    // A node that is gone is not asked for its states or name.
    const States now = exists ? StatesOf(node) : 0;
    const std::string name = exists ? std::string(NameOf(node)) : std::string();
    if (seen == seen_.end()) {
      // Nobody has read a new node yet: only its taking the activation and the focus is news.
      changes.push_back(Change{node, now & ~kArrival, now, name, false});
    } else if (!exists) {
      // Nor is anything of a node that is gone, but its losing them.
      changes.push_back(Change{node, seen->states, seen->states & ~kArrival, name, false});
    } else {
      changes.push_back(Change{node, seen->states, now, name, seen->name != name});
    }
  }

  Events events(*this);
  // Goes through the changes and sends an event for each state that was set and no longer is,
  // limited to the states pick accepts. The passes below use that to order events by state across
  // all nodes, not node by node.
  auto losses = [&](auto pick) {
    for (const Change& c : changes) {
      for (const EventfulState& s : kEventful) {
        if (pick(s.state) && (c.before & Bit(s.state)) && !(c.after & Bit(s.state))) events.StateChanged(c.node, s, false);
      }
    }
  };
  auto gains = [&](auto pick) {
    for (const Change& c : changes) {
      for (const EventfulState& s : kEventful) {
        if (pick(s.state) && !(c.before & Bit(s.state)) && (c.after & Bit(s.state))) events.StateChanged(c.node, s, true);
      }
    }
  };
  // The focus and the activation leave first and arrive last, so that a reader hears the window
  // that came before what has the focus in it.
  losses([](State s) { return s == kFocused; });
  losses([](State s) { return s == kActive; });
  losses([](State s) { return s != kFocused && s != kActive; });

  std::vector<Node> told = children_;
  // Goes backwards so that erasing a child does not move those still to be looked at. Going from
  // A, B, C to C, D sends remove 1 for B and remove 0 for A, each index being right for the list
  // at that moment.
  for (std::size_t i = told.size(); i-- > 0;) {
    if (std::find(children.begin(), children.end(), told[i]) != children.end()) continue;
    const Node gone = told[i];
    told.erase(told.begin() + static_cast<std::ptrdiff_t>(i));
    events.Emit(Node{}, kEventObject, "ChildrenChanged", "remove", static_cast<int>(i), &gone);
  }
  for (std::size_t i = 0; i < children.size(); ++i) {
    if (i < told.size() && told[i] == children[i]) continue;
    // After each step the lists agree up to and including i, so i is at most the length of told
    // and the insertion point exists. In the example above, C matches at 0 and D is added at 1.
    told.insert(told.begin() + static_cast<std::ptrdiff_t>(i), children[i]);
    events.Emit(Node{}, kEventObject, "ChildrenChanged", "add", static_cast<int>(i), &children[i]);
  }

  gains([](State s) { return s != kFocused && s != kActive; });
  gains([](State s) { return s == kActive; });
  gains([](State s) { return s == kFocused; });
  for (const Change& c : changes) {
    // Set for nodes that were known before and still exist; the name of a new node is read by
    // clients when they first meet it.
    if (!c.nameChanged) continue;
    const dbus::Api& api = Library();
    const std::string path = PathOf(c.node);
    // Built by hand, because the variant has to hold the new name, and Emit can put in just a
    // reference or a number.
    MessagePtr signal(api.dbus_message_new_signal_(path.c_str(), kEventObject, "PropertyChange"));
    if (!signal) throw std::bad_alloc();
    {
      Writer out(signal.get());
      out.String("accessible-name");
      out.Int32(0);
      out.Int32(0);
      out.Container(DBUS_TYPE_VARIANT, "s", [&](Writer& v) { v.String(c.name); });
      out.Container(DBUS_TYPE_ARRAY, "{sv}", [](Writer&) {});
    }
    if (!api.dbus_connection_send_(connection_, signal.get(), nullptr)) throw std::bad_alloc();
  }

  // Replaced after all events have been queued. Nodes that are gone drop out here, and new ones
  // join with their full states, so that their activation and focus are not told again.
  seen_.clear();
  for (const Change& c : changes) {
    if (Exists(c.node)) seen_.push_back(Seen{c.node, c.after, c.name});
  }
  // Takes the list the events above were built from, so that the next run counts its indexes from
  // what clients were told.
  children_ = children;
}

}  // namespace layer::atspi
