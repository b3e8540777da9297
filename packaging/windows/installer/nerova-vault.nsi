; Nerova Vault's Windows installer: one program, installed per user (no
; administrator rights), with a Start-menu shortcut and an uninstaller listed
; under "Apps" / "Add or remove programs".
;
; Built by CMake (target nerova-vault-installer), which passes:
;   PRODUCT_NAME, VERSION, VERSION_QUAD (a.b.c.0), COMPANY, IDENTIFIER,
;   PROGRAM_EXE (the executable to install), SETUP_HELPER_EXE (the WebView2
;   runtime helper), ICON, OUTFILE
; and, when the build signs what it ships, SIGN_COMMAND: a command that signs
; the file it is given in place (run on the uninstaller and on the installer).
;
; Switches, besides NSIS's own /S (quiet) and /D=<folder>:
;   /P       passive: progress only, no questions, closes by itself
;   /UPDATE  the running program handed over to this installer and is ending:
;            keep the installed location, wait until the program is gone,
;            replace its files; never start it afterwards
; Exit status: 0 installed, 1 cancelled, 2 failed (the program stayed running,
; or a file could not be written).
;
; The WebView2 runtime: most Windows 10 and 11 systems carry it. When it is
; missing (Windows 10 LTSC, Windows Server, an image with it removed), a new
; install (not an update) runs our helper, which fetches Microsoft's
; bootstrapper, runs it silently only once Microsoft's signature on it checks
; out, and reports each step in the details and in $INSTDIR\setup.log. Any
; failure leaves the install of the program complete; the program itself then
; reports the missing runtime with a link to Microsoft's download.

Unicode true
Target amd64-unicode
ManifestSupportedOS all
RequestExecutionLevel user
SetCompressor /SOLID lzma
; Installed files carry the time they were written, not the build's.
SetDateSave off

!include LogicLib.nsh
!include FileFunc.nsh
!include MUI2.nsh

!ifndef PRODUCT_NAME | VERSION | VERSION_QUAD | COMPANY | IDENTIFIER | PROGRAM_EXE | SETUP_HELPER_EXE | ICON | OUTFILE
  !error "PRODUCT_NAME, VERSION, VERSION_QUAD, COMPANY, IDENTIFIER, PROGRAM_EXE, SETUP_HELPER_EXE, ICON and OUTFILE must be defined (/D...)"
!endif

!ifdef SIGN_COMMAND
  ; A failed signature fails the build: nothing unsigned is left as output.
  !uninstfinalize '"${SIGN_COMMAND}" "%1"' = 0
  !finalize '"${SIGN_COMMAND}" "%1"' = 0
!endif

!define EXE_NAME "nerova-vault.exe"
!define UNINSTALLER_NAME "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The program holds this mutex for as long as it runs (single-instance guard).
!define INSTANCE_MUTEX "${IDENTIFIER}-sim"
!define MUTEX_WAIT_MS 60000
; How long the installed executable may stay locked after the program
; released its mutex: the process is still ending. In steps of 250 ms.
!define UNLOCK_TRIES 120
; Outside an update, how long a locked executable is waited for before the
; user is asked to close the program.
!define ASK_AFTER_TRIES 8
!define SETUP_HELPER_NAME "nerova-webview2-setup.exe"
!define SETUP_LOG "setup.log"
; The helper bounds its own steps (download 3 minutes, Microsoft's installer
; 15); this only stops a helper that hangs regardless.
!define SETUP_HELPER_TIMEOUT_MS 1200000

Name "${PRODUCT_NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT_NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
ShowInstDetails show
ShowUninstDetails show
BrandingText "${PRODUCT_NAME} ${VERSION}"

VIProductVersion "${VERSION_QUAD}"
VIFileVersion "${VERSION_QUAD}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT_NAME}"
VIAddVersionKey /LANG=0 "CompanyName" "${COMPANY}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT_NAME} Setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "© ${COMPANY}"

Var Passive
Var Updating

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattendedOrUpdating
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenUnattended
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"
!insertmacro MUI_LANGUAGE "SimpChinese"

LangString WaitingText ${LANG_ENGLISH} "Waiting for ${PRODUCT_NAME} to close..."
LangString WaitingText ${LANG_SIMPCHINESE} "正在等待 ${PRODUCT_NAME} 关闭..."
LangString StillRunningText ${LANG_ENGLISH} "${PRODUCT_NAME} is still running. Close it, then choose Retry."
LangString StillRunningText ${LANG_SIMPCHINESE} "${PRODUCT_NAME} 仍在运行。请关闭它，然后选择“重试”。"
LangString StillRunningDetail ${LANG_ENGLISH} "${PRODUCT_NAME} did not close; nothing was changed."
LangString StillRunningDetail ${LANG_SIMPCHINESE} "${PRODUCT_NAME} 未关闭；未做任何更改。"
LangString RuntimeCheckText ${LANG_ENGLISH} "Checking for the Microsoft Edge WebView2 Runtime..."
LangString RuntimeCheckText ${LANG_SIMPCHINESE} "正在检查 Microsoft Edge WebView2 运行时..."
LangString RuntimeMissingText ${LANG_ENGLISH} "The WebView2 Runtime was not installed; ${PRODUCT_NAME} will offer Microsoft's download when it starts."
LangString RuntimeMissingText ${LANG_SIMPCHINESE} "未能安装 WebView2 运行时；${PRODUCT_NAME} 启动时会提供 Microsoft 的下载链接。"

; Waits until no running copy of the program can be in the way of its files.
; When updating, the program has handed over to us and is ending: wait for its
; single-instance mutex (released, or abandoned when the process ends), then
; until the executable can be opened for writing (the ending process still
; maps it for a moment). Otherwise a running program is the user's: after a
; short wait, ask (never in passive or quiet mode). Sets the error flag if it
; gave up.
!macro WAIT_FOR_PROGRAM prefix
Function ${prefix}WaitForProgram
  Push $0
  Push $1
  Push $2
  Push $3
  DetailPrint "$(WaitingText)"
  ${If} $Updating = 1
    ; SYNCHRONIZE access is all a wait needs.
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .r0'
    ${If} $0 P<> 0
      System::Call 'kernel32::WaitForSingleObject(p r0, i ${MUTEX_WAIT_MS}) i .r1'
      ; WAIT_OBJECT_0 or WAIT_ABANDONED: the mutex is now ours; let it go at
      ; once so a program started later is not taken for a second instance.
      ${If} $1 = 0
      ${OrIf} $1 = 0x80
        System::Call 'kernel32::ReleaseMutex(p r0)'
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p r0)'
    ${EndIf}
    StrCpy $3 ${UNLOCK_TRIES}
  ${Else}
    StrCpy $3 ${ASK_AFTER_TRIES}
  ${EndIf}
  StrCpy $2 0
  ${DoWhile} ${FileExists} "$INSTDIR\${EXE_NAME}"
    ClearErrors
    FileOpen $1 "$INSTDIR\${EXE_NAME}" a
    ${IfNot} ${Errors}
      FileClose $1
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $2 >= $3
      StrCpy $2 0
      ${If} $Passive <> 1
        MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "$(StillRunningText)" /SD IDCANCEL IDRETRY retry
      ${EndIf}
      DetailPrint "$(StillRunningDetail)"
      SetErrors
      ${Break}
      retry:
    ${EndIf}
    Sleep 250
  ${Loop}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM ""
!insertmacro WAIT_FOR_PROGRAM "un."

; Pushes 1 when the command line holds the switch (taken from the stack) as a
; whole word, in any case; else 0. A bare prefix test would take /P for
; /PASSIVE or a path starting with /P.
Function HasSwitch
  Exch $0
  Push $1
  Push $2
  Push $3
  Push $4
  ${GetParameters} $1
  StrCpy $1 "$1 "
  StrCpy $2 0
  StrCpy $3 ""
  ${Do}
    StrCpy $4 $1 1 $2
    ${If} $4 == ""
      StrCpy $0 0
      ${Break}
    ${EndIf}
    IntOp $2 $2 + 1
    ${If} $4 == " "
      ${If} $3 == $0
        StrCpy $0 1
        ${Break}
      ${EndIf}
      StrCpy $3 ""
    ${Else}
      StrCpy $3 "$3$4"
    ${EndIf}
  ${Loop}
  Pop $4
  Pop $3
  Pop $2
  Pop $1
  Exch $0
FunctionEnd

Function .onInit
  SetShellVarContext current
  Push "/P"
  Call HasSwitch
  Pop $Passive
  Push "/UPDATE"
  Call HasSwitch
  Pop $Updating
FunctionEnd

; Appends one line to the install's log.
Function LogLine
  Exch $0
  Push $1
  ClearErrors
  FileOpen $1 "$INSTDIR\${SETUP_LOG}" a
  ${IfNot} ${Errors}
    FileSeek $1 0 END
    FileWrite $1 "$0$\r$\n"
    FileClose $1
  ${EndIf}
  Pop $1
  Pop $0
FunctionEnd

; Runs the runtime helper from the installer's private plug-in folder; its
; lines go to the details (ExecToLog) and to the log. Never fails the install.
Function ProvisionWebView2Runtime
  Push $0
  DetailPrint "$(RuntimeCheckText)"
  InitPluginsDir
  ClearErrors
  File "/oname=$PLUGINSDIR\${SETUP_HELPER_NAME}" "${SETUP_HELPER_EXE}"
  ${If} ${Errors}
    StrCpy $0 "error"
  ${Else}
    nsExec::ExecToLog /TIMEOUT=${SETUP_HELPER_TIMEOUT_MS} '"$PLUGINSDIR\${SETUP_HELPER_NAME}" --log "$INSTDIR\${SETUP_LOG}"'
    Pop $0
  ${EndIf}
  ${If} $0 == "error"
  ${OrIf} $0 == "timeout"
    DetailPrint "WebView2 runtime: the helper did not run to its end ($0)"
    Push "WebView2 runtime: the helper did not run to its end ($0)"
    Call LogLine
  ${EndIf}
  ${If} $0 != 0
    DetailPrint "$(RuntimeMissingText)"
  ${EndIf}
  Delete "$PLUGINSDIR\${SETUP_HELPER_NAME}"
  Pop $0
FunctionEnd

Function SkipWhenUnattended
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

Function SkipWhenUnattendedOrUpdating
  ${If} $Passive = 1
  ${OrIf} $Updating = 1
    Abort
  ${EndIf}
FunctionEnd

Section "${PRODUCT_NAME}" SecProgram
  SectionIn RO
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
  ClearErrors
  Call WaitForProgram
  ${If} ${Errors}
    SetErrorLevel 2
    Abort
  ${EndIf}

  SetOutPath "$INSTDIR"
  SetOverwrite on
  ClearErrors
  File "/oname=${EXE_NAME}" "${PROGRAM_EXE}"
  ${If} ${Errors}
    SetErrorLevel 2
    Abort
  ${EndIf}
  WriteUninstaller "$INSTDIR\${UNINSTALLER_NAME}"
  CreateShortcut "$SMPROGRAMS\${PRODUCT_NAME}.lnk" "$INSTDIR\${EXE_NAME}"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT_NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${COMPANY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${EXE_NAME},0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER_NAME}"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER_NAME}" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0

  ; An update finds the runtime the first install provided (or the program
  ; already told the user how to get it).
  ${If} $Updating <> 1
    Call ProvisionWebView2Runtime
  ${EndIf}

SectionEnd

Function un.onInit
  SetShellVarContext current
FunctionEnd

Section "Uninstall"
  ClearErrors
  Call un.WaitForProgram
  ${If} ${Errors}
    SetErrorLevel 2
    Abort
  ${EndIf}
  Delete "$SMPROGRAMS\${PRODUCT_NAME}.lnk"
  Delete "$INSTDIR\${EXE_NAME}"
  Delete "$INSTDIR\${UNINSTALLER_NAME}"
  Delete "$INSTDIR\${SETUP_LOG}"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  ; The web view's profile (cookies, storage) under the local application
  ; data folder stays: it holds the user's sign-in, not the program.
SectionEnd
