#!/usr/bin/env bash
# install.sh <build folder>: installs the library, then builds and runs a C host against it through
# pkg-config and through find_package.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$0")/host" "$work"
cmake --install "$1" --prefix "$work/staged"
cd "$work"
# Nothing that was installed may depend on where.
mv staged prefix

export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name tarvexvideo.pc)")
cc host/host.c $(pkg-config --cflags --libs tarvexvideo) -o by_pkg_config
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tarvexvideo) ./by_pkg_config

cmake -S host -B by_cmake -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build by_cmake
by_cmake/host
