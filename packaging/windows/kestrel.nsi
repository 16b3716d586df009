; The Kestrel installer for 64-bit Windows, built on Linux by
; scripts/windows-package.sh with Debian's makensis (package nsis):
;
;   makensis -DVERSION=1.0 -DVERSION4=1.0.0.0 -DSOURCE=/stage/Kestrel
;            -DFILES=files.nsh -DUNFILES=unfiles.nsh -DICON=res/kestrel.ico
;            -DOUTFILE=kestrel-1.0-windows-x64-setup.exe kestrel.nsi
;
; FILES and UNFILES list the programs' folder, made by the script from
; SOURCE without its Parameters folder, which is handled here.
;
; Silent: setup.exe /S [/AUTOSTART=1|0] [/D=C:\path, last]
;         "C:\Program Files\Kestrel\uninstall.exe" /S
; An upgrade runs the installed uninstaller first (which keeps Parameters),
; then installs; Parameters\*.ini that exist are never overwritten.

!ifndef VERSION | VERSION4 | SOURCE | FILES | UNFILES | ICON | OUTFILE
  !error "VERSION, VERSION4, SOURCE, FILES, UNFILES, ICON and OUTFILE must be defined"
!endif

Unicode true
; A 64-bit installer: Program Files, System32 and the registry's 64-bit
; view without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Kestrel"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kestrel"
; The inbound rule for the console's UDP ports, one per program, one name.
!define RULE "Kestrel console"
; The motion controller link's local port: fixed.
!define CONTROLLER_PORT 8410
!define DEFAULT_GAME_PORT 1030
!define DEFAULT_API_PORT 8420

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\${PRODUCT}"
InstallDirRegKey HKLM "${UNINST_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION4}"
VIFileVersion "${VERSION4}"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${PRODUCT} motion platform console installer"
VIAddVersionKey "LegalCopyright" "The Kestrel authors"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\kestrel.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start the Kestrel console"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Var GamePort
Var ApiAddress
Var ApiPort

; Runs a program from System32 with its output in the details list; a
; failure is reported (a message box unless silent) and the install goes on.
!macro KestrelRun what cmdline
  nsExec::ExecToLog '${cmdline}'
  Pop $0
  ${If} $0 != 0
    DetailPrint "${what} failed ($0)"
    MessageBox MB_OK|MB_ICONEXCLAMATION "${what} failed ($0); the details list has its output." /SD IDOK
  ${EndIf}
!macroend

!macro KestrelFirewallRule program
  !insertmacro KestrelRun "Adding the firewall rule for ${program}" \
    '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${RULE}" dir=in action=allow program="$INSTDIR\${program}" protocol=UDP localport=$GamePort,${CONTROLLER_PORT} profile=any enable=yes'
!macroend

; The seat's API for a venue's station (TCP), for the programs that serve it.
!macro KestrelApiFirewallRule program
  !insertmacro KestrelRun "Adding the station's firewall rule for ${program}" \
    '"$SYSDIR\netsh.exe" advfirewall firewall add rule name="${RULE}" dir=in action=allow program="$INSTDIR\${program}" protocol=TCP localport=$ApiPort profile=any enable=yes'
!macroend

Section "Kestrel console (required)" SecMain
  SectionIn RO
  SetShellVarContext all
  SetRegView 64

  ; An upgrade: the installed uninstaller removes the old programs (files a
  ; new version no longer has go too) and leaves Parameters as it is.
  ${If} ${FileExists} "$INSTDIR\uninstall.exe"
    DetailPrint "Removing the installed version (settings are kept)"
    ExecWait '"$INSTDIR\uninstall.exe" /S _?=$INSTDIR'
    Delete "$INSTDIR\uninstall.exe"
  ${EndIf}

  SetOverwrite on
  SetOutPath "$INSTDIR"
  !include "${FILES}"

  ; The settings folder: the seat's operators (the Users group, by SID so
  ; that it holds on every language of Windows) may change what is in it.
  ; Granted before the sample files are written so that they inherit it.
  CreateDirectory "$INSTDIR\Parameters"
  !insertmacro KestrelRun "Granting Users write access to Parameters" \
    '"$SYSDIR\icacls.exe" "$INSTDIR\Parameters" /grant *S-1-5-32-545:(OI)(CI)M'
  SetOutPath "$INSTDIR\Parameters"
  ; Never over an operator's edited settings.
  SetOverwrite off
  File "${SOURCE}/Parameters/*.ini"
  SetOverwrite on
  SetOutPath "$INSTDIR"

  ; The games' port is the one in the settings (kept from an earlier
  ; install), 1030 when it is missing or not a port.
  ReadINIStr $GamePort "$INSTDIR\Parameters\NetandMotorconfig.ini" "LocalNET" "LocalPort"
  IntOp $1 $GamePort + 0
  ${If} "$1" != "$GamePort"
  ${OrIf} $1 < 1
  ${OrIf} $1 > 65535
    StrCpy $GamePort ${DEFAULT_GAME_PORT}
  ${EndIf}
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}"'
  Pop $0
  !insertmacro KestrelFirewallRule "kestrel.exe"
  !insertmacro KestrelFirewallRule "kestrel-headless.exe"
  ; Only a seat whose settings turn its API on opens a TCP port; its port
  ; is the settings' (8420 when missing or not a port).
  ReadINIStr $ApiAddress "$INSTDIR\Parameters\NetandMotorconfig.ini" "REMOTE" "ListenAddress"
  ${If} $ApiAddress != ""
    ReadINIStr $ApiPort "$INSTDIR\Parameters\NetandMotorconfig.ini" "REMOTE" "Port"
    IntOp $1 $ApiPort + 0
    ${If} "$1" != "$ApiPort"
    ${OrIf} $1 < 1
    ${OrIf} $1 > 65535
      StrCpy $ApiPort ${DEFAULT_API_PORT}
    ${EndIf}
    !insertmacro KestrelApiFirewallRule "kestrel.exe"
    !insertmacro KestrelApiFirewallRule "kestrel-headless.exe"
  ${EndIf}

  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\kestrel.exe" "" "$INSTDIR\kestrel.exe" 0

  WriteUninstaller "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINST_KEY}" "Publisher" "The Kestrel authors"
  WriteRegStr HKLM "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\kestrel.exe,0"
  WriteRegStr HKLM "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINST_KEY}" "KestrelAutostart" 0
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKLM "${UNINST_KEY}" "EstimatedSize" "$0"
SectionEnd

; Off unless chosen (or chosen at the last install).
Section /o "Start the console at login (every user)" SecAutostart
  SetShellVarContext all
  SetRegView 64
  SetOutPath "$INSTDIR"
  CreateShortCut "$SMSTARTUP\${PRODUCT}.lnk" "$INSTDIR\kestrel.exe" "" "$INSTDIR\kestrel.exe" 0
  WriteRegDWORD HKLM "${UNINST_KEY}" "KestrelAutostart" 1
SectionEnd

Function .onInit
  SetRegView 64
  ReadRegDWORD $0 HKLM "${UNINST_KEY}" "KestrelAutostart"
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/AUTOSTART=" $2
  ${IfNot} ${Errors}
    StrCpy $0 $2
  ${EndIf}
  ${If} $0 == 1
    SectionSetFlags ${SecAutostart} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext all
  SetRegView 64
  nsExec::ExecToLog '"$SYSDIR\netsh.exe" advfirewall firewall delete rule name="${RULE}"'
  Pop $0
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$SMSTARTUP\${PRODUCT}.lnk"
  !include "${UNFILES}"
  Delete "$INSTDIR\uninstall.exe"
  ; Parameters, with the settings, stays; so does the folder holding it.
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINST_KEY}"
  DetailPrint "Kept: $INSTDIR\Parameters (your settings and game list)"
  MessageBox MB_OK|MB_ICONINFORMATION "Your settings and game list are kept in$\r$\n$INSTDIR\Parameters$\r$\nDelete that folder by hand if you no longer need them." /SD IDOK
SectionEnd
