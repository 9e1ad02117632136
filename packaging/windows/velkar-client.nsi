; The per-machine installer of the Windows program, built by
; scripts/package-windows.sh with makensis and these definitions:
;   VERSION  the program's version (0.4.0)
;   EXE      velkar-client.exe to install
;   README   the read-me (CRLF text)
;   OUTFILE  the installer to write
;   WINTUN   optional: the x86-64 wintun.dll, installed as assets\wintun.dll
;
; Silent use: setup.exe /S installs; uninstall.exe /S removes what was installed
; and keeps the user's settings in %APPDATA%\Velkar unless /REMOVESETTINGS is given
; (an interactive uninstall asks).

Unicode true
; The program is x86-64 only; a 64-bit installer also sees the 64-bit Program
; Files and registry without redirection.
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel admin
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh

!define PRODUCT "Velkar Client"
!define PUBLISHER "Velkar"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Velkar"
!define SHORTCUT "$SMPROGRAMS\${PRODUCT}.lnk"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\Velkar"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey ProductName "${PRODUCT}"
VIAddVersionKey CompanyName "${PUBLISHER}"
VIAddVersionKey ProductVersion "${VERSION}"
VIAddVersionKey FileVersion "${VERSION}"
VIAddVersionKey FileDescription "${PRODUCT} ${VERSION} Setup"
VIAddVersionKey LegalCopyright "${PUBLISHER}"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
  ; Per-machine: the shortcut goes to every user's Start menu.
  SetShellVarContext all
  SetOutPath "$INSTDIR"
  File "/oname=velkar-client.exe" "${EXE}"
  File "/oname=README.txt" "${README}"
  ; The program looks for the DLL here; the folder is its place even when this
  ; build carries none.
  CreateDirectory "$INSTDIR\assets"
!ifdef WINTUN
  File "/oname=assets\wintun.dll" "${WINTUN}"
!endif
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; No "run as administrator" flag: the program asks for elevation itself, and
  ; only to connect.
  CreateShortcut "${SHORTCUT}" "$INSTDIR\velkar-client.exe" "" "$INSTDIR\velkar-client.exe" 0

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\velkar-client.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Section "Uninstall"
  SetShellVarContext all
  ; Each file by name, never the folder recursively: whatever else the user put
  ; there stays.
  Delete "${SHORTCUT}"
  Delete "$INSTDIR\velkar-client.exe"
  Delete "$INSTDIR\README.txt"
  Delete "$INSTDIR\assets\wintun.dll"
  RMDir "$INSTDIR\assets"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"

  ; The settings hold the user's sign-in; a reinstall should find them.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${If} ${Errors}
    MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 \
      "Also delete your ${PRODUCT} settings and sign-in (%APPDATA%\Velkar)?" /SD IDNO IDYES remove_settings
    Goto done
  ${EndIf}
remove_settings:
  ; %APPDATA% of the user running the uninstaller, not the all-users folder.
  SetShellVarContext current
  RMDir /r "$APPDATA\Velkar"
  SetShellVarContext all
done:
SectionEnd
