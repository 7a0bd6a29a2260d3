# Sourced by the build scripts: configure a preset's build folder with ccache
# when it is installed (never required), then build with every core.
# Usage: configurePreset <preset> [extra cmake arguments...]

configurePreset() {
  local preset=$1
  shift
  local launcher=()
  if command -v ccache >/dev/null; then
    launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
    # Clones in other folders share the cache.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
  fi
  cmake --preset "$preset" "${launcher[@]}" "$@" >/dev/null
}

buildPreset() {
  local preset=$1
  shift
  cmake --build --preset "$preset" -j"$(nproc)" "$@"
}
