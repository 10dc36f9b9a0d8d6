@echo off
rem Starts the upload server from this folder. On the first run it writes
rem config.yaml beside the program with a new admin password, shown once;
rem only its bcrypt hash is kept. When the server stops with an error the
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
)

quenara-server.exe
if errorlevel 1 goto failed
exit /b 0

:failed
echo.
echo The server stopped with an error: read the message above.
echo Press a key to close this window.
pause >nul
exit /b 1
