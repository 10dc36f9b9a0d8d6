@echo off
rem Lets phones reach the upload server through Windows Firewall, on every
rem network: removes the inbound rules that name quenara-server.exe in this
rem folder (among them the block rules Windows makes for a box left unticked
rem in its prompt) and adds one inbound rule that allows it on every profile
rem (domain, private and public). Changing the firewall takes administrator
rem rights: without them it asks Windows for them (the UAC prompt) and runs
rem again as administrator.
setlocal
chcp 65001 >nul
cd /d "%~dp0"
set "PROGRAM=%~dp0quenara-server.exe"

rem "net session" answers only to an administrator. "call" returns here
rem also when a command is itself a script.
call net session >nul 2>&1
if errorlevel 1 goto elevate

echo Removing the inbound firewall rules for %PROGRAM%
call netsh advfirewall firewall delete rule name=all dir=in program="%PROGRAM%" >nul
echo Adding an inbound rule that allows %PROGRAM% on every network profile
call netsh advfirewall firewall add rule name="Quenara Upload Server" dir=in action=allow program="%PROGRAM%" enable=yes profile=any
if errorlevel 1 goto failed
echo Done: phones on this PC's networks can reach the upload server.
if /i "%~1"=="/elevated" pause
exit /b 0

:elevate
echo Windows asks for administrator rights to change its firewall.
call powershell -NoProfile -ExecutionPolicy Bypass -Command "Start-Process -FilePath '%~f0' -ArgumentList '/elevated' -Verb RunAs -Wait"
if errorlevel 1 goto refused
exit /b 0

:refused
echo The firewall was not changed: administrator rights were not given.
exit /b 1

:failed
echo The firewall rule could not be added: read the message above.
if /i "%~1"=="/elevated" pause
exit /b 1
