; The Windows installer of Kalvex: a per-user install that needs no administrator.
;   makensis -DVERSION=1.0.0.1 -DSTAGE=folder-with-the-files -DOUTFILE=Kalvex-1.0.0.1-setup.exe kalvex.nsi
; /S installs silently, and the uninstaller takes /S too.
; A 64-bit installer for the 64-bit programs (it also runs where no 32-bit Windows layer is installed).
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
!include "MUI2.nsh"
!include "FileFunc.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Kalvex"

Name "Kalvex ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\Kalvex"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "Kalvex ${VERSION}"

VIProductVersion "${VERSION}"
VIAddVersionKey "ProductName" "Kalvex"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "Kalvex ${VERSION} setup"
VIAddVersionKey "CompanyName" "Kalvex developers"
VIAddVersionKey "LegalCopyright" "MIT licence; see THIRD-PARTY-NOTICES"

!define MUI_ICON "${STAGE}\kalvex.ico"
!define MUI_UNICON "${STAGE}\kalvex.ico"
!define MUI_FINISHPAGE_RUN "$INSTDIR\Kalvex.exe"
!insertmacro MUI_PAGE_LICENSE "${STAGE}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; What is installed, one list for the install and the uninstall.
!macro KalvexFiles action
  ${action} "Kalvex.exe"
  ${action} "kalvex-bench.exe"
  ${action} "kalvex.ico"
  ${action} "LICENSE.txt"
  ${action} "THIRD-PARTY-NOTICES.txt"
  ${action} "README.txt"
  ${action} "licences\GMP-COPYING.LESSERv3.txt"
  ${action} "licences\GMP-COPYINGv3.txt"
  ${action} "licences\GMP-COPYINGv2.txt"
!macroend
!macro InstallFile name
  File "/oname=${name}" "${STAGE}\${name}"
!macroend
!macro RemoveFile name
  Delete "$INSTDIR\${name}"
!macroend

Section "Kalvex"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  CreateDirectory "$INSTDIR\licences"
  !insertmacro KalvexFiles "!insertmacro InstallFile"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortCut "$SMPROGRAMS\Kalvex.lnk" "$INSTDIR\Kalvex.exe" "" "$INSTDIR\kalvex.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Kalvex"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Kalvex developers"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\kalvex.ico"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  IntFmt $0 "0x%08X" $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" "$0"
SectionEnd

Section "Uninstall"
  SetShellVarContext current
  !insertmacro KalvexFiles "!insertmacro RemoveFile"
  Delete "$INSTDIR\uninstall.exe"
  Delete "$SMPROGRAMS\Kalvex.lnk"
  RMDir "$INSTDIR\licences"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
