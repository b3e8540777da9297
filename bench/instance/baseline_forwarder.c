/* The floor of the later-launch benchmark under Wine: the least a Windows
   program can do to hand over to a running first instance by window
   message. It asks for the named mutex, finds the forwarding window, lets
   its owner come forward and sends it one WM_COPYDATA (of a tag the first
   instance answers and drops), as a later launch of the program does, and
   nothing else: no command line of its own, no C++ runtime.

     baseline-forwarder.exe <identifier>

   Exits 0 once the first instance has answered, 3 when none runs. */
#include <windows.h>

#include <stdio.h>

int main(int argc, char** argv) {
  wchar_t lock[256], window_class[256], title[256];
  if (argc != 2) return 2;
  swprintf(lock, 256, L"%hs-sim", argv[1]);
  swprintf(window_class, 256, L"%hs-sic", argv[1]);
  swprintf(title, 256, L"%hs-siw", argv[1]);

  HANDLE mutex = OpenMutexW(SYNCHRONIZE, FALSE, lock);
  if (mutex == NULL) return 3;
  CloseHandle(mutex);
  HWND target = FindWindowW(window_class, title);
  if (target == NULL) return 3;
  DWORD owner = 0;
  GetWindowThreadProcessId(target, &owner);
  AllowSetForegroundWindow(owner);
  static char payload[] = "floor";
  COPYDATASTRUCT message = {0, sizeof payload, payload};
  DWORD_PTR answer = 0;
  if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, (LPARAM)&message, SMTO_NORMAL, 5000, &answer)) {
    return 4;
  }
  return 0;
}
