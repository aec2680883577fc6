@echo off
rem Build script
setlocal enabledelayedexpansion
set COUNT=0
for %%f in (*.txt) do (
  set /a COUNT+=1
  echo Processing %%f !COUNT!
)
if "%1"=="clean" (
  del /q build\*
) else (
  call :build
)
goto :eof
:build
echo Building...
exit /b 0
