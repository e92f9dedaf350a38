#include "fullscreen/fullscreen_watcher.h"

#include <algorithm>
#include <atomic>

#include "fullscreen/property_data.h"

// Types and prototypes only: the library itself is opened at run time.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace rewindo {

namespace {

// X protocol errors arrive through one process-wide handler. Errors on a connection that a
// watcher is reading on this thread are recorded and absorbed; all others go on to the
// handler that was installed before (the toolkit's, or Xlib's default).
std::atomic<XErrorHandler> previous_handler{nullptr};
thread_local Display* trapping_display = nullptr;
thread_local bool trapped_error = false;

int absorb_error(Display* dpy, XErrorEvent* event) {
  if (dpy == trapping_display) {
    trapped_error = true;
    return 0;
  }
  const XErrorHandler previous = previous_handler.load();
  return previous ? previous(dpy, event) : 0;
}

// Records the errors of the calls made while it lives; every call we make waits for its
// reply, so an error has arrived by the time the call returns.
class ErrorTrap {
 public:
  explicit ErrorTrap(Display* dpy) {
    trapping_display = dpy;
    trapped_error = false;
  }
  ~ErrorTrap() { trapping_display = nullptr; }
  ErrorTrap(const ErrorTrap&) = delete;
  ErrorTrap& operator=(const ErrorTrap&) = delete;
  bool failed() const { return trapped_error; }
};

bool contains(const std::vector<unsigned long>& list, unsigned long value) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

}  // namespace

struct FullscreenWatcher::Connection {
  decltype(&::XOpenDisplay) open_display = nullptr;
  decltype(&::XDefaultRootWindow) default_root_window = nullptr;
  decltype(&::XInternAtom) intern_atom = nullptr;
  decltype(&::XGetWindowProperty) get_window_property = nullptr;
  decltype(&::XFree) free = nullptr;
  decltype(&::XDisplayWidth) display_width = nullptr;
  decltype(&::XDisplayHeight) display_height = nullptr;
  decltype(&::XGetGeometry) get_geometry = nullptr;
  decltype(&::XTranslateCoordinates) translate_coordinates = nullptr;
  decltype(&::XSetErrorHandler) set_error_handler = nullptr;
  decltype(&::XCloseDisplay) close_display = nullptr;

  Display* dpy = nullptr;
  Window root = 0;
  Atom a_active = 0, a_state = 0, a_fs = 0, a_hidden = 0, a_class = 0, a_name = 0, a_wtype = 0,
       a_normal = 0, a_desktop = 0, a_dock = 0;
  int sw = 0, sh = 0;

  bool load(const std::string& name) {
    void* lib = open_x11(name);
    return lib && look_up(lib, "XOpenDisplay", open_display) &&
           look_up(lib, "XDefaultRootWindow", default_root_window) &&
           look_up(lib, "XInternAtom", intern_atom) &&
           look_up(lib, "XGetWindowProperty", get_window_property) && look_up(lib, "XFree", free) &&
           look_up(lib, "XDisplayWidth", display_width) &&
           look_up(lib, "XDisplayHeight", display_height) &&
           look_up(lib, "XGetGeometry", get_geometry) &&
           look_up(lib, "XTranslateCoordinates", translate_coordinates) &&
           look_up(lib, "XSetErrorHandler", set_error_handler) &&
           look_up(lib, "XCloseDisplay", close_display);
  }

  void install_error_handler() {
    static std::once_flag once;
    std::call_once(once, [this] { previous_handler = set_error_handler(absorb_error); });
  }

  bool intern_atoms() {
    struct {
      Atom& field;
      const char* name;
    } const atoms[] = {
        {a_active, "_NET_ACTIVE_WINDOW"},
        {a_state, "_NET_WM_STATE"},
        {a_fs, "_NET_WM_STATE_FULLSCREEN"},
        {a_hidden, "_NET_WM_STATE_HIDDEN"},
        {a_class, "WM_CLASS"},
        {a_name, "WM_NAME"},
        {a_wtype, "_NET_WM_WINDOW_TYPE"},
        {a_normal, "_NET_WM_WINDOW_TYPE_NORMAL"},
        {a_desktop, "_NET_WM_WINDOW_TYPE_DESKTOP"},
        {a_dock, "_NET_WM_WINDOW_TYPE_DOCK"},
    };
    ErrorTrap trap(dpy);
    for (const auto& a : atoms) {
      a.field = intern_atom(dpy, a.name, False);
      if (a.field == None || trap.failed()) return false;
    }
    return true;
  }

  // Frees property data however the read ends.
  struct PropertyData {
    Connection& x;
    unsigned char* bytes = nullptr;
    ~PropertyData() {
      if (bytes) x.free(bytes);
    }
  };
};

FullscreenWatcher::FullscreenWatcher(const std::string& library)
    : x_(std::make_unique<Connection>()) {
  Connection& x = *x_;
  if (!x.load(library)) return;
  x.install_error_handler();
  x.dpy = x.open_display(nullptr);
  if (!x.dpy) return;
  x.root = x.default_root_window(x.dpy);
  if (!x.intern_atoms()) return;
  x.sw = x.display_width(x.dpy, 0);
  x.sh = x.display_height(x.dpy, 0);
  ok_ = x.root != None && x.sw > 0 && x.sh > 0;
}

FullscreenWatcher::~FullscreenWatcher() {
  std::lock_guard lock(mutex_);
  if (x_->dpy) x_->close_display(x_->dpy);
}

// One property read; the data is freed with the object. Empty when the call failed, raised an
// X error or returned no data.
struct FullscreenWatcher::Property {
  Connection::PropertyData data;
  int format = 0;
  unsigned long nitems = 0;
  bool ok = false;

  Property(Connection& x, unsigned long win, unsigned long atom, long length, unsigned long type)
      : data{x} {
    Atom actual_type = None;
    unsigned long bytes_after = 0;
    ErrorTrap trap(x.dpy);
    const int rc = x.get_window_property(x.dpy, win, atom, 0, length, False, type, &actual_type,
                                         &format, &nitems, &bytes_after, &data.bytes);
    ok = rc == Success && !trap.failed() && data.bytes;
  }
};

std::vector<unsigned long> FullscreenWatcher::_num(unsigned long win, unsigned long atom,
                                                   unsigned long type) {
  const Property p(*x_, win, atom, 32, type);
  if (!p.ok) return {};
  return property_longs(p.data.bytes, p.format, p.nitems);
}

std::string FullscreenWatcher::_str(unsigned long win, unsigned long atom) {
  const Property p(*x_, win, atom, 1024, XA_STRING);
  if (!p.ok) return {};
  return property_text(p.data.bytes, p.nitems);
}

// A desktop or dock never counts; a typed window must be a normal one; no type passes.
bool FullscreenWatcher::window_type_passes(unsigned long win) {
  const Connection& x = *x_;
  const auto types = _num(win, x.a_wtype, XA_ATOM);
  if (types.empty()) return true;
  if (contains(types, x.a_desktop) || contains(types, x.a_dock)) return false;
  return contains(types, x.a_normal);
}

// The window covers at least 98% of screen 0 from its top-left corner on.
bool FullscreenWatcher::fills_screen(unsigned long win) {
  Connection& x = *x_;
  ErrorTrap trap(x.dpy);
  Window geometry_root = None, child = None;
  int gx = 0, gy = 0, dx = 0, dy = 0;
  unsigned width = 0, height = 0, border = 0, depth = 0;
  if (!x.get_geometry(x.dpy, win, &geometry_root, &gx, &gy, &width, &height, &border, &depth) ||
      trap.failed())
    return false;
  x.translate_coordinates(x.dpy, win, x.root, 0, 0, &dx, &dy, &child);
  if (trap.failed()) return false;
  return dx <= 0 && dy <= 0 && width >= 0.98 * x.sw && height >= 0.98 * x.sh;
}

ActiveWindowInfo FullscreenWatcher::active_info() {
  ActiveWindowInfo info;
  if (!ok_) return info;
  std::lock_guard lock(mutex_);
  const Connection& x = *x_;

  const auto active = _num(x.root, x.a_active, XA_WINDOW);
  if (active.empty() || active.front() == 0) return info;
  info.win = active.front();
  info.cls = last_class_piece(_str(info.win, x.a_class));
  info.title = _str(info.win, x.a_name);
  if (is_own_window(info.cls) || !window_type_passes(info.win)) return info;

  const auto state = _num(info.win, x.a_state, XA_ATOM);
  info.fs = contains(state, x.a_fs) && !contains(state, x.a_hidden);
  if (!info.fs) info.fs = fills_screen(info.win);
  return info;
}

}  // namespace rewindo
