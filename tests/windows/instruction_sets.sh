#!/usr/bin/env bash
# instruction_sets.sh <objdump> <objects>...: no object holds an instruction beyond the level that
# its path names, and a function that several objects define, of which the linker keeps any one,
# holds none beyond the lowest of theirs.
set -euo pipefail
objdump=$1
shift

"$objdump" --syms --disassemble --no-show-raw-insn "$@" | awk -F'\t' '
    BEGIN { split("MMX,the integer part of SSE,SSE2,SSE3,more than SSE3", level_name, ",") }

    function level_of_file(path) {
        sub(/.*tarvex_objects\.dir/, "", path)
        return path ~ /sse3/ ? 4 : path ~ /sse2/ ? 3 : path ~ /sse[.\/]/ ? 2 : path ~ /mmx/ ? 1 : 0
    }
    function level_of_instruction(text) {
        if (text ~ /^(v|pshufb|pabs|palignr|pmaddubsw|pmulhrsw|phadd|psign|pmov[sz]x|popcnt)/)
            return 5
        if (text ~ /^(lddqu|movddup|movs[hl]dup|haddp|hsubp|addsubp|fisttp)/)
            return 4
        if (text ~ /%xmm|^(paddq|psubq|pmuludq|movnti|[lm]fence)/)
            return 3
        if (text ~ /^(pavg|psadbw|pshufw|pmin|pmax|pmulhuw|pmovmskb|pextrw|pinsrw|movntq|maskmovq|sfence|prefetch)/)
            return 2
        return text ~ /%mm|^emms/ ? 1 : 0
    }

    / file format / { file = $0; sub(/: +file format.*/, "", file); allowed = level_of_file(file) }

    # An external function that this object defines.
    /^\[.*\(ty +20\)\(scl +2\)/ && !/\(sec +0\)/ {
        symbol = $0; sub(/.* /, "", symbol)
        external[file, symbol] = 1
        if (!(symbol in lowest) || allowed < lowest[symbol])
            lowest[symbol] = allowed
    }

    /^[0-9a-f]+ <.*>:$/ { symbol = $0; gsub(/^[^<]*<|>:$/, "", symbol) }

    /^ +[0-9a-f]+:\t/ && (needed = level_of_instruction($2)) {
        seen[needed] = 1
        if (needed > allowed && !reported[file, symbol]++) {
            print file ": " symbol " needs " level_name[needed] ": " $2
            failed = 1
        }
        if ((file, symbol) in external && needed > highest[symbol])
            highest[symbol] = needed
    }

    END {
        for (symbol in highest) {
            if (highest[symbol] > lowest[symbol]) {
                print symbol " needs " level_name[highest[symbol]] " but serves a lower level too"
                failed = 1
            }
        }
        for (level = 1; level <= 4; level++) {
            if (!(level in seen)) {
                print "No object uses " level_name[level]
                failed = 1
            }
        }
        exit failed
    }'
