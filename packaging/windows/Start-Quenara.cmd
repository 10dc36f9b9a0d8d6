@echo off
rem Starts the upload server from this folder. On the first run it writes
rem config.yaml beside the program with a new admin password, shown once;
rem only its bcrypt hash is kept, and it offers to let phones through Windows
rem Firewall (Allow-Phones.cmd). When the server stops with an error the
rem window stays open so that the message can be read.
setlocal
chcp 65001 >nul
cd /d "%~dp0"

if not exist config.yaml (
  quenara-init-config.exe config.yaml
  if errorlevel 1 goto failed
  echo.
  echo Write the admin password down now: it is not shown again.
  echo.
  call :offer_firewall
)

quenara-server.exe
if errorlevel 1 goto failed
exit /b 0

:offer_firewall
rem Enter alone (or no console to answer) means yes.
set "ANSWER="
set /p "ANSWER=Let phones connect through Windows Firewall now? [Y/n] "
if /i "%ANSWER%"=="n" exit /b 0
if /i "%ANSWER%"=="no" exit /b 0
call "%~dp0Allow-Phones.cmd"
echo.
exit /b 0

:failed
echo.
echo The server stopped with an error: read the message above.
echo Press a key to close this window.
pause >nul
exit /b 1
