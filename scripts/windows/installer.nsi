; Quillomar's installer: per user, without administrator rights, into
; %LOCALAPPDATA%\Programs\Quillomar, where the program's own updates can
; replace Quillomar.exe. Built by scripts/windows/build.sh with
;   makensis -DVERSION=… -DSOURCE=<folder to install> -DICON=<.ico> -DOUTFILE=<setup.exe>
; The program is 64-bit; so is its installer. With -DSIGN=<script>, the
; installer and the uninstaller it writes are signed by that script as they
; are made.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include "MUI2.nsh"
!include "FileFunc.nsh"
!include "LogicLib.nsh"
!include "Sections.nsh"
!include "WinVer.nsh"

!ifdef SIGN
!finalize 'bash "${SIGN}" "%1"'
!uninstfinalize 'bash "${SIGN}" "%1"'
!endif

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

!define MUI_COMPONENTSPAGE_TEXT_TOP "Quillomar will be removed. Your data (contacts, campaigns, WhatsApp logins and attachments) is kept unless you tick Also delete my data."
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; Node.js, which reaches WhatsApp, runs on Windows 10 and later only.
!macro RefuseOldWindows
  ${IfNot} ${AtLeastWin10}
    MessageBox MB_OK|MB_ICONSTOP "Quillomar needs Windows 10 or later. This computer runs an older version of Windows, on which Quillomar cannot reach WhatsApp." /SD IDOK
    SetErrorLevel 3
    Quit
  ${EndIf}
!macroend

; A running copy holds its program file. The installed program proves itself
; to the running copy with the user's key and asks it to quit; it ends with 0
; once no copy runs. Silent runs give up with a non-zero status. A program
; without that mode would start as usual instead, so it is asked only when the
; installer that put it there recorded that it has one (QuitMode, from
; -DQUIT_MODE).
!macro QuitRunningCopy
  ReadRegDWORD $3 HKCU "${UNINSTALL_KEY}" "QuitMode"
  ${If} $3 == 1
  ${AndIf} ${FileExists} "$INSTDIR\Quillomar.exe"
    ${Do}
      ExecWait '"$INSTDIR\Quillomar.exe" --quit' $0
      ${If} $0 == 0
        ; The process may hold its file a moment after it ended.
        StrCpy $1 0
        ${Do}
          ClearErrors
          FileOpen $2 "$INSTDIR\Quillomar.exe" a
          ${IfNot} ${Errors}
            FileClose $2
            ${Break}
          ${EndIf}
          Sleep 250
          IntOp $1 $1 + 1
        ${LoopUntil} $1 >= 40
        ${If} $1 < 40
          ${Break}
        ${EndIf}
      ${EndIf}
      MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Quillomar is still running and could not be stopped. Quit it (Settings, Quit), then try again." /SD IDCANCEL IDRETRY again
      SetErrorLevel 4
      Quit
      again:
    ${Loop}
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RefuseOldWindows
FunctionEnd

Section "Quillomar" SecProgram
  SectionIn RO
  !insertmacro QuitRunningCopy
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
!ifdef QUIT_MODE
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "QuitMode" 1
!else
  DeleteRegValue HKCU "${UNINSTALL_KEY}" "QuitMode"
!endif
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "un.Quillomar" UnSecProgram
  SectionIn RO
  !insertmacro QuitRunningCopy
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
  ; The program's own cache (the connector, the window's profile): nothing
  ; of the user's is kept there.
  RMDir /r "$LOCALAPPDATA\Quillomar"
SectionEnd

Section /o "un.Also delete my data" UnSecData
  ; The program keeps its data beside itself, or in the roaming folder when it
  ; cannot write there; the roaming folder also holds its lock and its key.
  RMDir /r "$INSTDIR\Quillomar-data"
  ${If} ${FileExists} "$APPDATA\Quillomar\app.db"
    RMDir /r "$APPDATA\Quillomar"
  ${Else}
    Delete "$APPDATA\Quillomar\instance.lock"
    Delete "$APPDATA\Quillomar\key"
    RMDir "$APPDATA\Quillomar"
  ${EndIf}
  RMDir /r "$LOCALAPPDATA\Quillomar"
SectionEnd

Section "-un.Folder"
  ; Only when empty: the kept data folder keeps it.
  RMDir "$INSTDIR"
SectionEnd

; /DELETEDATA ticks "Also delete my data", for a silent uninstall (/S).
Function un.onInit
  !insertmacro RefuseOldWindows
  ${un.GetParameters} $R0
  ClearErrors
  ${un.GetOptions} $R0 "/DELETEDATA" $R1
  ${IfNot} ${Errors}
    SectionSetFlags ${UnSecData} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

!insertmacro MUI_UNFUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecProgram} "The program, its shortcuts and its entry in the list of installed apps."
  !insertmacro MUI_DESCRIPTION_TEXT ${UnSecData} "Contacts, campaigns, reports, WhatsApp logins, attachments and the log, in $INSTDIR\Quillomar-data or in $APPDATA\Quillomar, with the program's key and lock. This cannot be undone."
!insertmacro MUI_UNFUNCTION_DESCRIPTION_END
