// X11 pieces shared by the window, the dialogs and the key states: atoms, property reading,
// requests to the window manager, window naming and the error trap. Internal to the platform
// layer; it uses Xlib's own types.
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <string>

namespace platform::x11 {

struct atom_set {
  Atom net_wm_state, net_wm_state_fullscreen, net_wm_state_above, net_wm_state_modal, net_active_window,
      net_supported, net_supporting_wm_check, net_wm_name, net_wm_pid, net_wm_window_type,
      net_wm_window_type_dialog, utf8_string, wm_delete_window, motif_wm_hints;
};
const atom_set& atoms(Display* display);
bool property_holds_atom(Display* display, Window window, Atom property, Atom wanted);
void send_to_window_manager(Display* display, Window window, Atom message_type, long d0, long d1 = 0,
                            long d2 = 0, long d3 = 0);
void name_window(Display* display, Window window, const std::string& title);
void fix_window_size(Display* display, Window window, int32_t width, int32_t height);
bool set_detectable_auto_repeat(Display* display);
bool window_manager_running(Display* display);
bool window_manager_supports(Display* display, Atom hint);
bool window_is_viewable(Display* display, Window window);
void request_activation(Display* display, Window window, Window currently_active);
void set_program_window(Window window);
Window program_window();
void take_error_trap(Display* display);
void release_error_trap(Display* display);
class error_trap {
 public:
  explicit error_trap(Display* display);
  ~error_trap();
  error_trap(const error_trap&) = delete;
  error_trap& operator=(const error_trap&) = delete;

 private:
  Display* display_;
};
void install_error_handlers();

}  // namespace platform::x11
