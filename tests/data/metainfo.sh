#!/usr/bin/env bash
# The built metainfo as a software centre reads it: valid, with a release
# entry for this version, and no address that leads nowhere.
set -euo pipefail
metainfo=$1
version=$2
appstreamcli validate --no-net --pedantic "$metainfo" >validate.log 2>&1 || {
  cat validate.log
  # Pedantic hints are allowed; errors and warnings are not.
  appstreamcli validate --no-net "$metainfo"
}
grep -q "<release version=\"$version\" date=\"[0-9]\{4\}-[0-9]\{2\}-[0-9]\{2\}\"" "$metainfo" \
  || { echo "no release entry for $version"; exit 1; }
if grep -n "example\|@[A-Z_]*@" "$metainfo"; then
  echo "a placeholder is left in the metainfo"
  exit 1
fi
echo "metainfo ok"
