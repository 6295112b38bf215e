; The installer of the Windows kiosk: for the signed-in user alone, without
; administrator rights.
;   makensis -DOVRIN_EXE=<ovrin.exe> -DOVRIN_LOADER=<WebView2Loader.dll>
;            -DOVRIN_VERSION=<x.y.z> -DOUTFILE=<setup.exe> ovrin.nsi
; Silent: setup.exe /S [/AUTOSTART=0|1]  (start at sign-in; on by default).
; The uninstaller removes the program only: kiosk.json and app.log live in
; %LOCALAPPDATA%\Ovrin and stay.
; The program is 64-bit only, and so is its installer.
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ovrin"

Name "Ovrin"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Ovrin"
Icon "${OVRIN_ICON}"
UninstallIcon "${OVRIN_ICON}"
ShowInstDetails nevershow
ShowUninstDetails nevershow

Page components
Page instfiles
UninstPage uninstConfirm
UninstPage instfiles

Section "Ovrin" SecProgram
  SectionIn RO
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "/oname=ovrin.exe" "${OVRIN_EXE}"
  File "/oname=WebView2Loader.dll" "${OVRIN_LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Ovrin.lnk" "$INSTDIR\ovrin.exe"
  ; Installing again without the start at sign-in takes it away.
  DeleteRegValue HKCU "${RUN_KEY}" "Ovrin"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Ovrin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${OVRIN_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ovrin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Tizimga kirganda ishga tushsin" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "Ovrin" '"$INSTDIR\ovrin.exe"'
SectionEnd

Function .onInit
  ; /AUTOSTART=0 or =1 decides the start at sign-in without the page.
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/AUTOSTART=" $1
  ${IfNot} ${Errors}
    ${If} $1 == "0"
      !insertmacro UnselectSection ${SecAutostart}
    ${Else}
      !insertmacro SelectSection ${SecAutostart}
    ${EndIf}
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetShellVarContext current
  ; Named one by one: whatever else is in the folder is not ours to take.
  Delete "$INSTDIR\ovrin.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Ovrin.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "Ovrin"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
