; Quillomar's installer: per user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Quillomar, where the program's own updates can
; replace Quillomar.exe. Built by scripts/windows/build.sh with
;   makensis -DVERSION=… -DSOURCE=<folder to install> -DICON=<.ico> -DOUTFILE=<setup.exe>
; The program is 64-bit; so is its installer.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"

!define PRODUCT "Quillomar"
!define MAKER "Ovenbird Studio"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Quillomar"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Quillomar"
InstallDirRegKey HKCU "Software\${MAKER}\${PRODUCT}" "InstallDir"
BrandingText "${PRODUCT} ${VERSION} by ${MAKER}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "CompanyName" "${MAKER}"
VIAddVersionKey "FileDescription" "${PRODUCT} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "${MAKER}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\Quillomar.exe"
!define MUI_FINISHPAGE_RUN_TEXT "Start Quillomar now"

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH

!define MUI_COMPONENTSPAGE_TEXT_TOP "Quillomar will be removed. Your data (contacts, campaigns, WhatsApp logins and attachments) is kept unless you tick the box below."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

Section "Quillomar" SecProgram
  SectionIn RO
  SetOutPath "$INSTDIR"
  File /r "${SOURCE}\*.*"
  WriteUninstaller "$INSTDIR\Uninstall Quillomar.exe"

  CreateShortcut "$SMPROGRAMS\Quillomar.lnk" "$INSTDIR\Quillomar.exe" "" "$INSTDIR\Quillomar.exe" 0
  CreateShortcut "$DESKTOP\Quillomar.lnk" "$INSTDIR\Quillomar.exe" "" "$INSTDIR\Quillomar.exe" 0

  WriteRegStr HKCU "Software\${MAKER}\${PRODUCT}" "InstallDir" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${MAKER}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Quillomar.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall Quillomar.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall Quillomar.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "un.Quillomar" UnSecProgram
  SectionIn RO
  ; A running copy holds its program file: ask the user to quit it first.
  retry:
  ClearErrors
  Delete "$INSTDIR\Quillomar.exe"
  IfErrors 0 removed
  IfFileExists "$INSTDIR\Quillomar.exe" 0 removed
  MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quillomar is still running. Quit it (Settings, Quit), then try again." /SD IDCANCEL IDRETRY retry
  Abort
  removed:
  ; What the program's updates leave behind.
  Delete "$INSTDIR\Quillomar.exe.new"
  Delete "$INSTDIR\Quillomar.exe.old"
  Delete "$INSTDIR\Quillomar.exe.old1"
  Delete "$INSTDIR\Quillomar.exe.old2"
  Delete "$INSTDIR\Quillomar.exe.old3"
  Delete "$INSTDIR\Quillomar.exe.old4"
  Delete "$INSTDIR\Quillomar.exe.old5"
  RMDir /r "$INSTDIR\node"
  Delete "$SMPROGRAMS\Quillomar.lnk"
  Delete "$DESKTOP\Quillomar.lnk"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "Software\${MAKER}\${PRODUCT}"
  DeleteRegKey /ifempty HKCU "Software\${MAKER}"
  Delete "$INSTDIR\Uninstall Quillomar.exe"
SectionEnd

Section /o "un.Also delete my data (Quillomar-data)" UnSecData
  RMDir /r "$INSTDIR\Quillomar-data"
SectionEnd

Section "-un.Folder"
  ; Only when empty: the kept data folder keeps it.
  RMDir "$INSTDIR"
SectionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "The program, its shortcuts and its entry in the list of installed apps."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "Contacts, campaigns, reports, WhatsApp logins, attachments and the log in $INSTDIR\Quillomar-data. This cannot be undone."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
