# Sourced by the other scripts: installs the Debian packages that are missing.

build_packages=(g++ cmake ninja-build)

as_root() {
    if ((EUID == 0)); then "$@"; else sudo "$@"; fi
}

install_missing() {
    if ! command -v dpkg-query >/dev/null; then
        echo "This is no Debian system; going on as if it had: $*" >&2
        return
    fi

    local package missing=()
    for package; do
        [[ $(dpkg-query --show --showformat='${db:Status-Status} ' "$package" 2>/dev/null) == installed* ]] ||
            missing+=("$package")
    done
    ((${#missing[@]})) || return 0

    echo "Installing ${missing[*]}" >&2
    if [[ ${missing[*]} == *:i386* ]]; then
        as_root dpkg --add-architecture i386
    fi
    {
        # An unrelated source may be out of reach; the installation shows whether that matters.
        as_root apt-get update -qq || true
        as_root env DEBIAN_FRONTEND=noninteractive \
            apt-get install -qq --yes --no-install-recommends "${missing[@]}"
    } </dev/null >&2
}
