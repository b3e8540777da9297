#pragma once
// The instance probe's output format and the parts it plays that keep a
// window of its own: a stand-in first instance and a covering window.
#include <windows.h>

#include <string>
#include <vector>

namespace nerova::instance_probe {

void print(const char* key, const std::string& value);
void print(const char* key, bool value);
void print(const char* key, unsigned long long value);
void print(const char* key, int value);
void print(const char* key, unsigned long value);
void print_hex(const char* key, unsigned long long value);

[[nodiscard]] std::string rect_text(const RECT& rect);
[[nodiscard]] bool parse_hex(const std::wstring& text, std::vector<unsigned char>& out);
// "\uXXXX" becomes that one UTF-16 unit, paired or not; the rest is kept.
[[nodiscard]] std::wstring unescape_units(const std::wstring& text);
// Whether the keyboard focus of `window`'s thread is in `window` or a child of it.
[[nodiscard]] bool focus_thread_is_window_thread(HWND window);

// Holds "<id>-sim" until "<dir>\stop" exists; writes "<dir>\held" once it
// does. Modes: "none", "late:<ms>" (a window that records each WM_COPYDATA
// in "<dir>\received.tag" and "<dir>\received.bin"), "hang".
int hold(const std::wstring& id, const std::wstring& dir, const std::wstring& mode);
// A plain visible window over the screen, foreground, until "<dir>\stop".
int cover(const std::wstring& dir);
// Creates a top-level window the way the forwarding window is created and
// prints its styles after creation and after each attempt to set them.
int top_level_style();
// release_order.cpp
int release_order();

}  // namespace nerova::instance_probe
