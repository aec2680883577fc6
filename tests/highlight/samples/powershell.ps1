# Rotate log files
param(
    [string]$Path = "C:\Logs",
    [int]$Keep = 5
)

function Get-OldLogs {
    [CmdletBinding()]
    param([Parameter(Mandatory)][string]$Dir)
    Get-ChildItem -Path $Dir -Filter *.log |
        Sort-Object LastWriteTime -Descending |
        Select-Object -Skip $Keep
}

$old = Get-OldLogs -Dir $Path
if ($old.Count -gt 0) {
    foreach ($f in $old) {
        Write-Host "Removing $($f.Name)" -ForegroundColor Yellow
        Remove-Item $f.FullName -WhatIf:$false
    }
} else {
    Write-Output 'Nothing to do'
}
$hash = @{ Count = $old.Count; When = Get-Date }
