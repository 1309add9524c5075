# shellcheck shell=bash
# Sourced by the scripts that build or use the Windows build's libraries: sets and exports
# TOVREL_DEPS_CACHE, the folder that holds them and the Wine prefix of the tests. Unset, it is
# /var/cache/tovrel-windows-deps for root and the user's own cache folder for anyone else, who
# cannot write to /var/cache.
if [ -z "${TOVREL_DEPS_CACHE:-}" ]; then
  if [ "$(id -u)" -eq 0 ]; then
    TOVREL_DEPS_CACHE=/var/cache/tovrel-windows-deps
  else
    TOVREL_DEPS_CACHE=${XDG_CACHE_HOME:-$HOME/.cache}/tovrel-windows-deps
  fi
fi
export TOVREL_DEPS_CACHE
