; The installer of the Windows kiosk: for the signed-in user alone, without
; administrator rights.
;   makensis -DOVRIN_EXE=<ovrin.exe> -DOVRIN_LOADER=<WebView2Loader.dll>
;            -DOVRIN_VERSION=<x.y.z> -DOVRIN_ICON=<ovrin.ico> -DOUTFILE=<setup.exe> ovrin.nsi
; Silent: setup.exe /S [/AUTOSTART=0|1]  (start at sign-in; on by default).
; A running kiosk is asked to close (through its window) before its files
; are replaced or removed. Start at sign-in is a scheduled task of the user
; that starts the kiosk at sign-in and again after a failed run, except when
; the companion box manages the kiosk (its TESVO_API and TESVO_APP_SECRET in
; the environment): the box starts it then. What the installer found (the
; WebView2 runtime, the start at sign-in) is written to install.log beside
; the program, in silent installs too.
; The uninstaller asks whether to remove the data folder (%LOCALAPPDATA%\Ovrin,
; which holds the device token); a silent uninstall keeps it.
; Texts in Uzbek, Russian and English, chosen by the Windows display
; language (Uzbek when it is none of them).
; The program is 64-bit only, and so is its installer.
Target amd64-unicode
Unicode true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include FileFunc.nsh
!include LogicLib.nsh
!include MUI2.nsh
!include nsDialogs.nsh
!include Sections.nsh
!include WinMessages.nsh
!include WordFunc.nsh

!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Ovrin"
!define TASK_NAME "Ovrin"
; The kiosk's own names: its window and its single-instance guard.
!define KIOSK_CLASS "OvrinKioskWindow"
!define KIOSK_TITLE "Ovrin"
!define KIOSK_GUARD "Local\Ovrin.app.qarmo"
; Where the WebView2 runtime registers itself, read as the kiosk reads it.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_LINK "https://developer.microsoft.com/microsoft-edge/webview2/#download"

Name "Ovrin"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Ovrin"
ShowInstDetails nevershow
ShowUninstDetails nevershow

!define MUI_ICON "${OVRIN_ICON}"
!define MUI_UNICON "${OVRIN_ICON}"
!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "$(StartNow)"
!define MUI_FINISHPAGE_RUN_FUNCTION StartKiosk

!insertmacro MUI_PAGE_COMPONENTS
Page custom WebView2PageShow
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES

; The first is the one used when the display language is none of these.
!insertmacro MUI_LANGUAGE "Uzbek"
!insertmacro MUI_LANGUAGE "Russian"
!insertmacro MUI_LANGUAGE "English"

LangString AutostartName ${LANG_UZBEK} "Tizimga kirganda ishga tushsin"
LangString AutostartName ${LANG_RUSSIAN} "Запускать при входе в систему"
LangString AutostartName ${LANG_ENGLISH} "Start at sign-in"

LangString StartNow ${LANG_UZBEK} "Ovrinni hozir ishga tushirish"
LangString StartNow ${LANG_RUSSIAN} "Запустить Ovrin сейчас"
LangString StartNow ${LANG_ENGLISH} "Start Ovrin now"

LangString WebView2Title ${LANG_UZBEK} "WebView2 ish muhiti o'rnatilmagan"
LangString WebView2Title ${LANG_RUSSIAN} "Среда выполнения WebView2 не установлена"
LangString WebView2Title ${LANG_ENGLISH} "The WebView2 runtime is not installed"

LangString WebView2Text ${LANG_UZBEK} "Ovrin oynasiga Microsoft Edge WebView2 ish muhiti kerak, bu kompyuterda esa u yo'q. Uni quyidagi sahifadan yuklab olib o'rnating (Evergreen Bootstrapper). Shungacha Ovrin standart brauzerda ochiladi."
LangString WebView2Text ${LANG_RUSSIAN} "Окну Ovrin нужна среда выполнения Microsoft Edge WebView2, а на этом компьютере её нет. Скачайте и установите её со страницы ниже (Evergreen Bootstrapper). До тех пор Ovrin открывается в браузере по умолчанию."
LangString WebView2Text ${LANG_ENGLISH} "Ovrin's window needs the Microsoft Edge WebView2 runtime, which this computer does not have. Download and install it from the page below (Evergreen Bootstrapper). Until then, Ovrin opens in the default browser."

LangString WebView2Found ${LANG_UZBEK} "WebView2 ish muhiti:"
LangString WebView2Found ${LANG_RUSSIAN} "Среда выполнения WebView2:"
LangString WebView2Found ${LANG_ENGLISH} "WebView2 runtime:"

LangString AutostartTask ${LANG_UZBEK} "Tizimga kirganda ishga tushadi: rejalashtirilgan vazifa"
LangString AutostartTask ${LANG_RUSSIAN} "Запуск при входе в систему: задача планировщика"
LangString AutostartTask ${LANG_ENGLISH} "Starts at sign-in: scheduled task"

LangString AutostartRun ${LANG_UZBEK} "Vazifa yaratilmadi; tizimga kirganda ishga tushadi, lekin nosozlikdan keyin qayta ishga tushmaydi"
LangString AutostartRun ${LANG_RUSSIAN} "Задачу создать не удалось; Ovrin запускается при входе в систему, но после сбоя не перезапускается"
LangString AutostartRun ${LANG_ENGLISH} "The task could not be made; Ovrin starts at sign-in but is not restarted after a failure"

LangString AutostartBox ${LANG_UZBEK} "Ovrinni Tesvo boshqaradi: tizimga kirganda ishga tushirishni u o'zi bajaradi"
LangString AutostartBox ${LANG_RUSSIAN} "Ovrin управляется Tesvo: запуском при входе в систему занимается он"
LangString AutostartBox ${LANG_ENGLISH} "Ovrin is managed by Tesvo, which starts it itself"

LangString RemoveData ${LANG_UZBEK} "Ovrin ma'lumotlar papkasi ham o'chirilsinmi?$\r$\n$LOCALAPPDATA\Ovrin$\r$\n$\r$\nUnda qurilma tokeni (ulanish) va jurnal saqlanadi. O'chirilsa, kioskni qayta ulash kerak bo'ladi."
LangString RemoveData ${LANG_RUSSIAN} "Удалить и папку данных Ovrin?$\r$\n$LOCALAPPDATA\Ovrin$\r$\n$\r$\nВ ней хранятся токен устройства (привязка) и журнал. После удаления киоск придётся привязать заново."
LangString RemoveData ${LANG_ENGLISH} "Remove Ovrin's data folder too?$\r$\n$LOCALAPPDATA\Ovrin$\r$\n$\r$\nIt holds the device token (the pairing) and the log. Once it is removed, the kiosk must be paired again."

Var WebView2Version
Var InstallLog

; Asks a running kiosk to close through its window and waits until its
; guard is gone; a kiosk without a window (the browser mode) or one that
; does not close within 10 s is ended.
!macro DEFINE_CLOSE_KIOSK un
  Function ${un}WaitForKiosk
    ; $R9: 1 when the kiosk's guard is gone within $R8 tenths of a second.
    StrCpy $R9 0
    ${For} $R7 1 $R8
      System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${KIOSK_GUARD}") p.R6'
      ${If} $R6 = 0
        StrCpy $R9 1
        ${Break}
      ${EndIf}
      System::Call 'kernel32::CloseHandle(p R6)'
      Sleep 100
    ${Next}
  FunctionEnd

  Function ${un}CloseKiosk
    FindWindow $R5 "${KIOSK_CLASS}" "${KIOSK_TITLE}"
    ${If} $R5 <> 0
      SendMessage $R5 ${WM_CLOSE} 0 0 /TIMEOUT=5000
    ${EndIf}
    StrCpy $R8 100
    Call ${un}WaitForKiosk
    ${If} $R9 = 0
      nsExec::Exec '"$SYSDIR\taskkill.exe" /F /IM ovrin.exe'
      Pop $R5
      StrCpy $R8 50
      Call ${un}WaitForKiosk
    ${EndIf}
  FunctionEnd

  Function ${un}RemoveAutostart
    DeleteRegValue HKCU "${RUN_KEY}" "Ovrin"
    nsExec::Exec '"$SYSDIR\schtasks.exe" /Delete /TN "${TASK_NAME}" /F'
    Pop $R5
    Delete "$INSTDIR\ovrin-task.xml"
  FunctionEnd
!macroend
!insertmacro DEFINE_CLOSE_KIOSK ""
!insertmacro DEFINE_CLOSE_KIOSK "un."

; $R0: 1 when the companion box's address and secret are both set.
Function DetectBox
  StrCpy $R0 0
  ReadEnvStr $R1 TESVO_API
  ReadEnvStr $R2 TESVO_APP_SECRET
  ${WordReplace} "$R1" " " "" "+" $R1
  ${WordReplace} "$R2" " " "" "+" $R2
  ${If} $R1 != ""
  ${AndIf} $R2 != ""
    StrCpy $R0 1
  ${EndIf}
FunctionEnd

; $WebView2Version: the runtime's version, or empty when it is missing. The
; first of the three keys whose "pv" is a text neither empty nor 0.0.0.0.
!macro READ_WEBVIEW2_PV root key
  ${If} $WebView2Version == ""
    ClearErrors
    ReadRegStr $R1 ${root} "${key}" "pv"
    ${IfNot} ${Errors}
    ${AndIf} $R1 != ""
    ${AndIf} $R1 != "0.0.0.0"
      StrCpy $WebView2Version $R1
    ${EndIf}
  ${EndIf}
!macroend
Function DetectWebView2
  StrCpy $WebView2Version ""
  !insertmacro READ_WEBVIEW2_PV HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}"
  !insertmacro READ_WEBVIEW2_PV HKLM "SOFTWARE\${WEBVIEW2_CLIENT}"
  !insertmacro READ_WEBVIEW2_PV HKCU "Software\${WEBVIEW2_CLIENT}"
FunctionEnd

Function WebView2PageShow
  ${If} $WebView2Version != ""
    Abort  ; present: no page
  ${EndIf}
  !insertmacro MUI_HEADER_TEXT "$(WebView2Title)" ""
  nsDialogs::Create 1018
  Pop $R1
  ${NSD_CreateLabel} 0 0 100% 60u "$(WebView2Text)"
  Pop $R1
  ${NSD_CreateLink} 0 70u 100% 12u "${WEBVIEW2_LINK}"
  Pop $R1
  ${NSD_OnClick} $R1 OpenWebView2Link
  nsDialogs::Show
FunctionEnd

Function OpenWebView2Link
  ExecShell "open" "${WEBVIEW2_LINK}"
FunctionEnd

; One line of install.log (UTF-16, as Notepad reads it) and of the details.
!macro LOG text
  DetailPrint "${text}"
  FileWriteUTF16LE $InstallLog "${text}$\r$\n"
!macroend

; The scheduled task: at the user's sign-in, at normal priority, without a
; time limit, one at a time, and again every minute after a failed run.
; Kept beside the program as registered, to compare with what
; `schtasks /Query /TN Ovrin /XML` shows or to register it again by hand.
Function WriteTaskXml
  System::Call 'secur32::GetUserNameExW(i 2, w .R1, *i ${NSIS_MAX_STRLEN})'
  ${If} $R1 == ""
    ReadEnvStr $R1 USERNAME
  ${EndIf}
  StrCpy $R2 "$INSTDIR\ovrin.exe"
  ${WordReplace} "$R1" "&" "&amp;" "+" $R1
  ${WordReplace} "$R2" "&" "&amp;" "+" $R2
  FileOpen $R3 "$INSTDIR\ovrin-task.xml" w
  FileWriteWord $R3 0xFEFF
  FileWriteUTF16LE $R3 '<?xml version="1.0" encoding="UTF-16"?>$\r$\n'
  FileWriteUTF16LE $R3 '<Task version="1.2" xmlns="http://schemas.microsoft.com/windows/2004/02/mit/task">$\r$\n'
  FileWriteUTF16LE $R3 '  <RegistrationInfo><Description>Ovrin</Description></RegistrationInfo>$\r$\n'
  FileWriteUTF16LE $R3 '  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>$R1</UserId></LogonTrigger></Triggers>$\r$\n'
  FileWriteUTF16LE $R3 '  <Principals><Principal id="Author"><UserId>$R1</UserId><LogonType>InteractiveToken</LogonType><RunLevel>LeastPrivilege</RunLevel></Principal></Principals>$\r$\n'
  FileWriteUTF16LE $R3 '  <Settings>$\r$\n'
  FileWriteUTF16LE $R3 '    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>$\r$\n'
  FileWriteUTF16LE $R3 '    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>$\r$\n'
  FileWriteUTF16LE $R3 '    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>$\r$\n'
  FileWriteUTF16LE $R3 '    <StartWhenAvailable>true</StartWhenAvailable>$\r$\n'
  FileWriteUTF16LE $R3 '    <IdleSettings><StopOnIdleEnd>false</StopOnIdleEnd><RestartOnIdle>false</RestartOnIdle></IdleSettings>$\r$\n'
  FileWriteUTF16LE $R3 '    <AllowStartOnDemand>true</AllowStartOnDemand>$\r$\n'
  FileWriteUTF16LE $R3 '    <Enabled>true</Enabled>$\r$\n'
  FileWriteUTF16LE $R3 '    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>$\r$\n'
  FileWriteUTF16LE $R3 '    <Priority>4</Priority>$\r$\n'
  FileWriteUTF16LE $R3 '    <RestartOnFailure><Interval>PT1M</Interval><Count>255</Count></RestartOnFailure>$\r$\n'
  FileWriteUTF16LE $R3 '  </Settings>$\r$\n'
  FileWriteUTF16LE $R3 '  <Actions Context="Author"><Exec><Command>$R2</Command></Exec></Actions>$\r$\n'
  FileWriteUTF16LE $R3 '</Task>$\r$\n'
  FileClose $R3
FunctionEnd

Function StartKiosk
  ; Through the task when there is one, so a failure of this run is
  ; restarted as one at sign-in is.
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Run /TN "${TASK_NAME}"'
  Pop $R1
  ${If} $R1 != 0
    Exec '"$INSTDIR\ovrin.exe"'
  ${EndIf}
FunctionEnd

Section "Ovrin" SecProgram
  SectionIn RO
  SetShellVarContext current
  InitPluginsDir
  ; The old start at sign-in goes first, so the kiosk closed below is not
  ; started again meanwhile; the next section makes it anew when chosen.
  Call RemoveAutostart
  Call CloseKiosk
  SetOutPath "$INSTDIR"
  File "/oname=ovrin.exe" "${OVRIN_EXE}"
  File "/oname=WebView2Loader.dll" "${OVRIN_LOADER}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\Ovrin.lnk" "$INSTDIR\ovrin.exe"

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Ovrin"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${OVRIN_VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\ovrin.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  FileOpen $InstallLog "$INSTDIR\install.log" w
  FileWriteWord $InstallLog 0xFEFF
  FileWriteUTF16LE $InstallLog "Ovrin ${OVRIN_VERSION}$\r$\n"
  ${If} $WebView2Version == ""
    !insertmacro LOG "$(WebView2Title). $(WebView2Text) ${WEBVIEW2_LINK}"
  ${Else}
    !insertmacro LOG "$(WebView2Found) $WebView2Version"
  ${EndIf}
SectionEnd

Section "$(AutostartName)" SecAutostart
  Call DetectBox
  ${If} $R0 = 1
    !insertmacro LOG "$(AutostartBox)"
    Return
  ${EndIf}
  Call WriteTaskXml
  nsExec::Exec '"$SYSDIR\schtasks.exe" /Create /TN "${TASK_NAME}" /XML "$INSTDIR\ovrin-task.xml" /F'
  Pop $R1
  ${If} $R1 = 0
    !insertmacro LOG "$(AutostartTask) ${TASK_NAME}"
  ${Else}
    ; No Task Scheduler to be had: at least the start at sign-in.
    WriteRegStr HKCU "${RUN_KEY}" "Ovrin" '"$INSTDIR\ovrin.exe"'
    !insertmacro LOG "$(AutostartRun)"
  ${EndIf}
SectionEnd

Section "-finish"
  FileClose $InstallLog
SectionEnd

Function .onInit
  Call DetectWebView2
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
  Call un.RemoveAutostart
  Call un.CloseKiosk
  ; Named one by one: whatever else is in the folder is not ours to take.
  Delete "$INSTDIR\ovrin.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\install.log"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Ovrin.lnk"
  ; The device token is in the data folder: kept unless asked (and always
  ; in a silent uninstall).
  MessageBox MB_YESNO|MB_ICONQUESTION|MB_DEFBUTTON2 "$(RemoveData)" /SD IDNO IDNO keepData
  RMDir /r "$LOCALAPPDATA\Ovrin"
  keepData:
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
