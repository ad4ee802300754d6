#!/bin/sh
# Usage: instruction_sets.sh <objdump> <object>...
#
# Fails when 32-bit code uses an instruction beyond its processor level, which the object's path
# names, or when the linker could give a lower level an inline function that has vector code in it.
set -eu

objdump=$1
shift

"$objdump" --disassemble --no-show-raw-insn "$@" | awk -F '\t' '
BEGIN {
    mmx = "emms|mov[dq]|pack(sswb|ssdw|uswb)|p(add|sub)([bwd]|u?s[bw])|pandn?|px?or|" \
          "pcmp(eq|gt)[bwd]|pmaddwd|pmul[hl]w|ps(ll|rl)[wdq]|psra[wd]|punpck[hl](bw|wd|dq)"
    sse = mmx "|pavg[bw]|p(ext|ins)rw|pm(ax|in)(sw|ub)|pmovmskb|pmulhuw|psadbw|pshufw|movntq|" \
          "prefetch(nta|t[012])|sfence"
    sse2 = sse "|movdq[au]|movnt(dq|i)|[lm]fence|p(add|sub)q|pmuludq|pshuf(d|[hl]w)|ps[lr]ldq|" \
           "punpck[hl]qdq|(mov([ahlu]|hl|lh|nt)|shuf|unpck[hl]|andn?|x?or)p[sd]|movs[sd]"
    split("plain mmx sse sse2 sse3", name, " ")
    allowed[2] = mmx; barred[2] = "%xmm"
    allowed[3] = sse; barred[3] = "%xmm"
    allowed[4] = sse2; barred[4] = "%mm"
    allowed[5] = sse2 "|lddqu"; barred[5] = "%mm"
}

function complain(text) {
    if (!said[text]++)
        print text
    failed = 1
}

/file format/ {
    object = $0
    sub(/: +file format.*/, "", object)
    sub(/.*\.dir\//, "", object)
    level = 1
    for (i = 2; i in name; ++i)
        if (object ~ "(^|[/_])" name[i] "[/_.]")
            level = i
}

/^[0-9a-f]+ <.*>:$/ {
    symbol = $0
    sub(/^[0-9a-f]+ /, "", symbol)
    if (!(symbol in lowest) || level < lowest[symbol])
        lowest[symbol] = level
}

$2 ~ /%[xyz]?mm|^(emms|prefetch|[lms]fence|movnti|fisttp)/ {
    split($2, word, " ")
    if (level == 1 || $2 ~ barred[level] || word[1] !~ "^(" allowed[level] ")$")
        complain(object ": " word[1] " is beyond the " name[level] " level")
    if (level > needs[symbol])
        needs[symbol] = level
    seen[level] = 1
}

END {
    for (symbol in needs)
        if (needs[symbol] > lowest[symbol] && symbol !~ /_GLOBAL__N_|^<\./)
            complain(symbol " has " name[needs[symbol]] " code, but a lower level shares it")
    for (i = 2; i in name; ++i)
        if (!seen[i])
            complain("no vector code at the " name[i] " level")
    exit failed
}'
