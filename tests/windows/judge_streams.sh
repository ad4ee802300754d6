#!/usr/bin/env bash
# judge_streams.sh <folder>: both outside decoders take every NAME.mpv without complaint and show
# the pictures of NAME.y4m.
set -euo pipefail
cd "$1"

least_psnr=50
# The layout in which mpeg2dec writes a picture: Cb and Cr side by side under the luma.
as_one_plane='extractplanes=y+u+v[y][u][v];[u][v]hstack[c];[y][c]vstack'

quiet_ffmpeg() {
    ffmpeg -nostdin -y -v warning -threads 1 "$@"
}

# compare <expected> <decoded> <label>, both files being a series of PGM pictures.
compare() {
    [[ $(wc -c <"$1") == $(wc -c <"$2") ]] || { echo "$3: another number of pictures" && return 1; }
    quiet_ffmpeg -f pgm_pipe -i "$1" -f pgm_pipe -i "$2" -lavfi psnr=stats_file=- -f null - |
        awk -F'psnr_y:' -v label="$3" -v least=$least_psnr '
            $2 !~ /^inf/ && $2 + 0 < least { print label ": " $0; failed = 1 }
            END { exit failed || NR == 0 }'
}

for stream in *.mpv; do
    complaints=$(quiet_ffmpeg -err_detect +buffer+careful -fpsprobesize 0 -f mpegvideo -r 25 \
        -i "$stream" -i "${stream%.mpv}.y4m" \
        -filter_complex "[0]$as_one_plane[decoded];[1]$as_one_plane[expected]" -fps_mode passthrough \
        -map '[decoded]' -c:v pgm -f image2pipe ffmpeg.pgm \
        -map '[expected]' -c:v pgm -f image2pipe expected.pgm 2>&1 |
        sed '/Estimating duration from bitrate/d' || echo "ffmpeg failed")
    [[ -z $complaints ]] || { echo "$stream: $complaints" && exit 1; }
    compare expected.pgm ffmpeg.pgm "$stream in ffmpeg"

    mpeg2dec -c -o pgmpipe "$stream" >mpeg2dec.pgm 2>/dev/null
    compare expected.pgm mpeg2dec.pgm "$stream in mpeg2dec"
    echo "$stream plays"
done
