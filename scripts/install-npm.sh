#!/usr/bin/env bash
# Installs the npm packages of the browser caller (the terminal for the page, and the browser
# driver of its test) from the committed package.json and lock file into a folder of the build:
#   scripts/install-npm.sh SOURCE_FOLDER TARGET_FOLDER
set -euo pipefail
source_folder=$1
target_folder=$2
mkdir -p "$target_folder"
cp "$source_folder/package.json" "$source_folder/package-lock.json" "$target_folder/"
cd "$target_folder"
# Exactly what the lock file names, and no install scripts of the packages run.
npm ci --ignore-scripts --no-audit --no-fund --loglevel=error
touch "$target_folder/installed.stamp"
