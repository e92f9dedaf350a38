// Makes X windows and sets the properties the full-screen watcher reads, directly, without a
// window manager. Commands come from the arguments, applied in order; "the window" is the one
// last created or picked. Windows outlive the program (close-down mode RetainPermanent).
//
//   create W H X Y     a new top-level window; prints its id (decimal) on a line
//   pick ID            makes an existing window the current one
//   active             root _NET_ACTIVE_WINDOW = the window (type WINDOW, 32-bit)
//   active-id ID       root _NET_ACTIVE_WINDOW = ID (0, or a window that is gone)
//   active-bytes TEXT  root _NET_ACTIVE_WINDOW of type WINDOW stored as 8-bit data
//   no-active          deletes root _NET_ACTIVE_WINDOW
//   class A,B          WM_CLASS = each piece followed by NUL
//   name-string TEXT   WM_NAME of type STRING, the bytes as given
//   name-utf8 TEXT     WM_NAME of type UTF8_STRING
//   name-latin1 TEXT   WM_NAME of type STRING, the UTF-8 argument converted to Latin-1
//   state A,B          _NET_WM_STATE = _NET_WM_STATE_A, _NET_WM_STATE_B ("" for none)
//   type A,B           _NET_WM_WINDOW_TYPE = _NET_WM_WINDOW_TYPE_A, ... ("" for none)
//   destroy            destroys the window
//   churn N            N times: create a window with a class, make it active, destroy it
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

Display* dpy = nullptr;
Window current = None;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "xwin: %s\n", why.c_str());
  std::exit(2);
}

std::vector<std::string> split_commas(const std::string& list) {
  std::vector<std::string> pieces;
  if (list.empty()) return pieces;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(',', start);
    pieces.push_back(list.substr(start, end - start));
    if (end == std::string::npos) return pieces;
    start = end + 1;
  }
}

Window root() { return DefaultRootWindow(dpy); }

Atom atom(const std::string& name) { return XInternAtom(dpy, name.c_str(), False); }

void set_bytes(Window w, const char* property, Atom type, const std::string& bytes) {
  XChangeProperty(dpy, w, atom(property), type, 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(bytes.data()),
                  static_cast<int>(bytes.size()));
}

void set_longs(Window w, const char* property, Atom type, const std::vector<unsigned long>& v) {
  XChangeProperty(dpy, w, atom(property), type, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(v.data()), static_cast<int>(v.size()));
}

void set_atom_list(const char* property, const std::string& prefix, const std::string& list) {
  std::vector<unsigned long> atoms;
  for (const auto& name : split_commas(list)) atoms.push_back(atom(prefix + name));
  set_longs(current, property, XA_ATOM, atoms);
}

std::string to_latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      out += static_cast<char>(((c & 0x1F) << 6) | (utf8[++i] & 0x3F));
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

Window create_window(int w, int h, int x, int y) {
  const Window win = XCreateSimpleWindow(dpy, root(), x, y, w, h, 0, 0, 0);
  XMapWindow(dpy, win);
  return win;
}

void churn(int rounds) {
  for (int i = 0; i < rounds; ++i) {
    current = create_window(100, 100, 0, 0);
    set_bytes(current, "WM_CLASS", XA_STRING, std::string("churn\0Churn\0", 12));
    set_bytes(current, "WM_NAME", XA_STRING, "churn");
    set_longs(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, {current});
    XFlush(dpy);
    XDestroyWindow(dpy, current);
    XFlush(dpy);
  }
}

using Args = std::vector<std::string>;

struct Command {
  size_t arity;
  std::function<void(const Args&)> run;
};

const std::map<std::string, Command>& commands() {
  static const std::map<std::string, Command> table = {
      {"create",
       {4,
        [](const Args& a) {
          current =
              create_window(std::stoi(a[0]), std::stoi(a[1]), std::stoi(a[2]), std::stoi(a[3]));
          std::printf("%lu\n", current);
        }}},
      {"pick", {1, [](const Args& a) { current = std::stoul(a[0]); }}},
      {"active",
       {0, [](const Args&) { set_longs(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, {current}); }}},
      {"active-id",
       {1,
        [](const Args& a) {
          set_longs(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, {std::stoul(a[0])});
        }}},
      {"active-bytes",
       {1, [](const Args& a) { set_bytes(root(), "_NET_ACTIVE_WINDOW", XA_WINDOW, a[0]); }}},
      {"no-active",
       {0, [](const Args&) { XDeleteProperty(dpy, root(), atom("_NET_ACTIVE_WINDOW")); }}},
      {"class",
       {1,
        [](const Args& a) {
          std::string value;
          for (const auto& piece : split_commas(a[0])) value += piece + '\0';
          set_bytes(current, "WM_CLASS", XA_STRING, value);
        }}},
      {"name-string", {1, [](const Args& a) { set_bytes(current, "WM_NAME", XA_STRING, a[0]); }}},
      {"name-utf8",
       {1, [](const Args& a) { set_bytes(current, "WM_NAME", atom("UTF8_STRING"), a[0]); }}},
      {"name-latin1",
       {1, [](const Args& a) { set_bytes(current, "WM_NAME", XA_STRING, to_latin1(a[0])); }}},
      {"state", {1, [](const Args& a) { set_atom_list("_NET_WM_STATE", "_NET_WM_STATE_", a[0]); }}},
      {"type",
       {1,
        [](const Args& a) { set_atom_list("_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_", a[0]); }}},
      {"destroy", {0, [](const Args&) { XDestroyWindow(dpy, current); }}},
      {"churn", {1, [](const Args& a) { churn(std::stoi(a[0])); }}},
  };
  return table;
}

// Applies the command at args[i]; returns the index of the next one.
size_t apply(const Args& args, size_t i) {
  const auto found = commands().find(args[i]);
  if (found == commands().end()) fail("unknown command " + args[i]);
  const Command& cmd = found->second;
  if (i + 1 + cmd.arity > args.size()) fail("missing argument for " + args[i]);
  cmd.run(Args(args.begin() + i + 1, args.begin() + i + 1 + cmd.arity));
  return i + 1 + cmd.arity;
}

}  // namespace

int main(int argc, char** argv) {
  dpy = XOpenDisplay(nullptr);
  if (!dpy) fail("cannot open the display");
  XSetCloseDownMode(dpy, RetainPermanent);
  const Args args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size();) i = apply(args, i);
  XSync(dpy, False);
  XCloseDisplay(dpy);
  return 0;
}
