#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the screenshot run need, when missing.
set -euo pipefail
# fonts-liberation2: the metric-compatible fonts fontconfig gives for "Arial" and "Times New
# Roman", the families the windows were laid out for.
packages=(cmake g++ make ninja-build ccache qt6-base-dev qt6-base-dev-tools libsqlite3-dev libxxhash-dev
          sqlite3 fonts-liberation2 fontconfig xvfb xauth x11-apps imagemagick
          freetds-bin tdsodbc unixodbc libqt6sql6-odbc nodejs)
# npm comes with some builds of nodejs; Debian's own is a separate package.
command -v npm >/dev/null 2>&1 || packages+=(npm)
missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO=sudo
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
