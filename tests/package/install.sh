#!/usr/bin/env bash
# install.sh <build folder>: installs the library, then builds the README's C host against it through
# pkg-config and through find_package, and has ffmpeg play what the host writes.
set -euo pipefail

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp -r "$(dirname "$0")/host" "$work"
sed -n '/^```c$/,/^```$/{/^```/!p}' "$(dirname "$0")/../../README.md" >"$work/host/host.c"
cmake --install "$1" --prefix "$work/staged"
cd "$work"
# Nothing that was installed may depend on where.
mv staged prefix

export PKG_CONFIG_PATH=$(dirname "$(find "$work/prefix" -name tarvexvideo.pc)")
cc host/host.c $(pkg-config --cflags --libs tarvexvideo) -o by_pkg_config
LD_LIBRARY_PATH=$(pkg-config --variable=libdir tarvexvideo) ./by_pkg_config >first.m2v

cmake -S host -B by_cmake -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix"
cmake --build by_cmake
by_cmake/host >second.m2v

cmp first.m2v second.m2v
[[ $(ffmpeg -v warning -xerror -i first.m2v -f framecrc - | grep -vc '^#') == 50 ]]
