; The per-user Windows installer: the release folder into %LOCALAPPDATA%\Programs\Kavrel Admin
; (the user's own folder, so neither installing nor the self-update needs an administrator),
; a Start-menu shortcut and an uninstaller listed in "Apps & features".
;
; makensis -DVERSION=<text> -DNUMERIC_VERSION=<a.b.c.d> -DPUBLISHER=<name>
;          -DRELEASE_DIR=<folder> -DFILES=<files.nsh> -DOUTFILE=<setup.exe> [-DICON=<file.ico>]
;          kavrel-admin.nsi
; FILES is written by installer-files.cmake from the release folder: the macros
; InstallFiles and RemoveFiles, so that the uninstaller removes exactly the files this
; installer put there and nothing a user or another program left in the folder. The
; self-update copies a newer release over the folder, which may bring files of its own: the
; list that release carries (FILE_LIST, release-file-list.cmake) names them.
; A 64-bit installer for the 64-bit program (and for Wine without its 32-bit half).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include ${FILES}

!define PRODUCT "Kavrel Admin"
!define PROGRAM "kavrel-admin.exe"
!define UNINSTALLER "uninstall.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\KavrelAdmin"
!define FILE_LIST "kavrel-admin-files.txt"

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${NUMERIC_VERSION}"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=1033 "CompanyName" "${PUBLISHER}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "Copyright (C) the Kavrel Admin developers"

; -DICON=<file.ico> gives both the program's icon; NSIS's own otherwise.
!ifdef ICON
    !define MUI_ICON "${ICON}"
    !define MUI_UNICON "${ICON}"
!endif
!define MUI_FINISHPAGE_RUN "$INSTDIR\${PROGRAM}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Windows keeps a running program's files from being written or deleted, and NSIS would
; skip them without a word in a silent run: a dashboard left running would keep some old
; files among new ones, or half of an uninstalled one. Opening the program for writing fails
; exactly then.
!macro RefuseWhileRunning
    ${If} ${FileExists} "$INSTDIR\${PROGRAM}"
        ClearErrors
        FileOpen $0 "$INSTDIR\${PROGRAM}" a
        ${If} ${Errors}
            MessageBox MB_OK|MB_ICONSTOP "${PRODUCT} is running. Close it, then try again." /SD IDOK
            SetErrorLevel 2
            Quit
        ${EndIf}
        FileClose $0
    ${EndIf}
!macroend

; What the list of the release now in the folder names: its files, then its folders (a line
; ending in "\"), deepest first. Before the uninstaller's own list, so that a folder of both
; is tried once more by that list after the files only this one names are gone. A line that
; could reach out of the folder (a leading "\", a drive, "..") or name more than one file
; (a wildcard) is passed over: the list lies in a folder the user writes to.
!macro RemoveListedFiles
    ClearErrors
    FileOpen $0 "$INSTDIR\${FILE_LIST}" r
    ${IfNot} ${Errors}
        ${Do}
            ClearErrors
            FileRead $0 $1
            ${If} ${Errors}
                ${ExitDo}
            ${EndIf}
            ${Do}
                StrCpy $2 $1 1 -1
                ${If} $2 == "$\n"
                ${OrIf} $2 == "$\r"
                    StrCpy $1 $1 -1
                ${Else}
                    ${ExitDo}
                ${EndIf}
            ${Loop}
            Call un.ListedPathIsInside
            Pop $2
            ${If} $2 == inside
                StrCpy $2 $1 1 -1
                ${If} $2 == "\"
                    RMDir "$INSTDIR\$1"
                ${Else}
                    Delete "$INSTDIR\$1"
                ${EndIf}
            ${EndIf}
        ${Loop}
        FileClose $0
    ${EndIf}
    Delete "$INSTDIR\${FILE_LIST}"
!macroend

; "inside" when the relative path in $1 stays inside the folder and names one file or folder,
; "outside" otherwise (on the stack).
Function un.ListedPathIsInside
    StrCpy $2 $1 1
    ${If} $1 == ""
    ${OrIf} $2 == "\"
    ${OrIf} $2 == "/"
        Push outside
        Return
    ${EndIf}
    StrCpy $3 0
    ${Do}
        StrCpy $2 $1 2 $3
        ${If} $2 == ""
            ${ExitDo}
        ${EndIf}
        StrCpy $4 $2 1
        ${If} $2 == ".."
        ${OrIf} $4 == ":"
        ${OrIf} $4 == "*"
        ${OrIf} $4 == "?"
            Push outside
            Return
        ${EndIf}
        IntOp $3 $3 + 1
    ${Loop}
    Push inside
FunctionEnd

Section "Install"
    SetShellVarContext current
    !insertmacro RefuseWhileRunning
    ; An earlier version's files go first, by its own uninstaller (run in place, waited
    ; for), so that none it had and this one lacks stays behind unlisted.
    IfFileExists "$INSTDIR\${UNINSTALLER}" 0 fresh
        ExecWait '"$INSTDIR\${UNINSTALLER}" /S _?=$INSTDIR'
        Delete "$INSTDIR\${UNINSTALLER}"
    fresh:
    !insertmacro InstallFiles
    SetOutPath "$INSTDIR"
    WriteUninstaller "$INSTDIR\${UNINSTALLER}"
    CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM}"

    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\${PROGRAM}"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
    WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\${UNINSTALLER}"'
    WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\${UNINSTALLER}" /S'
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
    ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
    WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; The user's own files (the token file, in %APPDATA%\Kavrel Admin) are not the program's:
; nothing here touches them.
Section "Uninstall"
    SetShellVarContext current
    !insertmacro RefuseWhileRunning
    Delete "$SMPROGRAMS\${PRODUCT}.lnk"
    !insertmacro RemoveListedFiles
    !insertmacro RemoveFiles
    Delete "$INSTDIR\${UNINSTALLER}"
    RMDir "$INSTDIR"
    DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
