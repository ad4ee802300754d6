/* A small host of tarvexVideo: YUV4MPEG2, or a moving test picture, to an elementary stream. */
#define _POSIX_C_SOURCE 200809L

#include <tarvex/video.h>

#include <errno.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

/* Works on true arrays only: for a pointer, sizeof would give the size of the pointer. The cast
   lets the result be compared with int indices without a change of sign. */
#define COUNT(array) ((int)(sizeof(array) / sizeof *(array)))

enum { TEST_FRAMES = 100, MAX_SIZE = 4094, MAX_LEVEL = 31 };

static const char usage[] =
    "usage: tarvex_encode [-p preset] [-b rate] [-l level] [-o out] [input.y4m|-]\n"
    "  -p  mpeg2 (default), mpeg1, vcd, svcd, dvd, dvb, atsc, hdv, bd, imx50, xdcam, xdcam422\n"
    "  -b  average bit/s, as in 800k or 4.5M (default: the preset's)\n"
    "  -l  effort of the motion search, 0 to 31 (default: 16)\n"
    "  -o  the stream to write, or - for standard output (default: out.mpv)\n"
    "Without an input, a moving test picture is encoded.";

static const struct {
    const char* name;
    int32_t code;
} presets[] = {{"mpeg2", TVX_PRESET_MPEG2},
               {"mpeg1", TVX_PRESET_MPEG1},
               {"vcd", TVX_PRESET_VCD},
               {"svcd", TVX_PRESET_SVCD},
               {"dvd", TVX_PRESET_DVD},
               {"dvb", TVX_PRESET_DVB},
               {"atsc", TVX_PRESET_ATSC},
               {"hdv", TVX_PRESET_HDV_HD2},
               {"bd", TVX_PRESET_BD_HD},
               {"imx50", TVX_PRESET_IMX_50},
               {"xdcam", TVX_PRESET_XDCAM_1080_VBR_35},
               {"xdcam422", TVX_PRESET_XDCAM_422_1080_CBR_50}};

/* Adds the newline itself, so the formats carry none. Writing to stderr keeps messages out of a
   stream that goes to standard output. */
static void TVX_CALL print_line(const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    vfprintf(stderr, format, arguments);
    va_end(arguments);
    fputc('\n', stderr);
}

/* The first argument must be a string literal, because the prefix is joined to it at compile time.
   The macro is one expression that ends the program, so code behind a FAIL can rely on the
   condition that was tested. */
#define FAIL(...) (print_line("tarvex_encode: " __VA_ARGS__), exit(EXIT_FAILURE))

static tvx_service TVX_CALL get_rc(const char* name)
{
    const int wanted =
        !strcmp(name, "err_printf") || !strcmp(name, "wrn_printf") || !strcmp(name, "inf_printf");
    /* One function answers for all three message services; a request for any other name gets NULL. */
    return wanted ? (tvx_service)print_line : NULL;
}

static FILE* open_file(const char* path, const char* mode, FILE* standard)
{
    /* A path of "-" selects the standard stream, and the mode is then unused. */
    FILE* file = strcmp(path, "-") ? fopen(path, mode) : standard;
    if (!file)
        FAIL("cannot open %s: %s", path, strerror(errno));
#ifdef _WIN32
    /* In text mode, Windows would turn each byte 0x0A of the stream into two on output and alter
       input as well. */
    _setmode(_fileno(file), _O_BINARY);
#endif
    return file;
}

/* The output: the library fills the chunk that it is lent, and each commit goes to the file. */

typedef struct file_stream {
    /* Must stay the first member: the library hands back a bufstream pointer, and the callbacks
       cast it to the whole file_stream. */
    bufstream operations;
    FILE* file;
    int error; /* the errno of a failed write, which may happen on the library's thread */
    uint8_t chunk[1 << 16];
} file_stream;

static uint32_t TVX_CALL chunk_size(bufstream* stream)
{
    return sizeof((file_stream*)stream)->chunk;
}

static uint8_t* TVX_CALL get_write_ptr(bufstream* stream, uint32_t size)
{
    /* The same chunk is lent each time, so its bytes must be committed before it is filled again.
       A request above 65536 bytes cannot be met and gets NULL. */
    return size <= chunk_size(stream) ? ((file_stream*)stream)->chunk : NULL;
}

static uint32_t TVX_CALL commit(bufstream* stream, uint32_t size)
{
    file_stream* out = (file_stream*)stream;
    const size_t written = fwrite(out->chunk, 1, size, out->file);
    /* The errno is kept here because later calls may change it before main reports the failure,
       after the encoder is freed. The library learns of a short write from the returned count. */
    if (written != size)
        out->error = errno;
    return (uint32_t)written;
}

static int32_t TVX_CALL info(bufstream* stream, uint32_t offset, uint32_t id, void* record,
                             uint32_t size)
{
    (void)stream, (void)offset, (void)id, (void)record, (void)size;
    return 0;
}

/* The input. A picture is held as YV12 or YV16: Y, then Cr, then Cb. */

typedef struct source {
    FILE* file; /* null for the test picture */
    int width, height, is_422;
    int frame_rate_code;
    char field_order;    /* 'p', 't' or 'b' */
    double pixel_aspect; /* 0 when unknown */
} source;

static double ratio(const char* text)
{
    char* end;
    const double numerator = strtod(text, &end);
    /* Text without a colon, or with a denominator of 0 as in "0:0", gives 0, which callers take as
       unknown. "30000:1001" gives about 29.97. */
    const double denominator = *end == ':' ? strtod(end + 1, NULL) : 0;
    return denominator > 0 ? numerator / denominator : 0;
}

static int frame_rate_code(double rate)
{
    static const double rates[] = {23.976, 24, 25, 29.97, 30, 50, 59.94, 60};
    /* The closest rates, 23.976 and 24, lie 0.024 apart, so windows of 0.01 to either side never
       overlap. The index is added to the first code, so the table must keep the order of the
       library's consecutive codes. */
    for (int i = 0; i < COUNT(rates); ++i)
        if (rate > rates[i] - 0.01 && rate < rates[i] + 0.01)
            return TVX_FPS_23_976 + i;
    return 0;
}

static int picture_size(const char* text)
{
    const long size = strtol(text, NULL, 10);
    /* Sizes must be even because 4:2:0 chroma has half the width and height. Anything refused
       becomes 0, which read_header reports. */
    return size >= 16 && size <= MAX_SIZE && size % 2 == 0 ? (int)size : 0;
}

static void read_header(source* in)
{
    char line[1024];
    const char* chroma = "420";
    if (!fgets(line, sizeof line, in->file) || strncmp(line, "YUV4MPEG2 ", 10) != 0)
        FAIL("the input is not YUV4MPEG2");
    /* Tags may come in any order and unknown ones are skipped. An absent tag leaves the zero that
       main put in the structure, so a missing size or rate is refused below, while a missing
       chroma tag means 4:2:0. */
    for (char* tag = strtok(line + 10, " \n"); tag; tag = strtok(NULL, " \n")) {
        if (*tag == 'W')
            in->width = picture_size(tag + 1);
        else if (*tag == 'H')
            in->height = picture_size(tag + 1);
        else if (*tag == 'F')
            in->frame_rate_code = frame_rate_code(ratio(tag + 1));
        else if (*tag == 'A')
            in->pixel_aspect = ratio(tag + 1);
        else if (*tag == 'I')
            in->field_order = tag[1];
        else if (*tag == 'C')
            chroma = tag + 1;
    }
    in->is_422 = !strcmp(chroma, "422");
    /* Names are compared in full, so a variant such as "420p10", with more than 8 bits a sample,
       is refused. */
    const int is_420 = !strcmp(chroma, "420") || !strcmp(chroma, "420jpeg") ||
                       !strcmp(chroma, "420mpeg2") || !strcmp(chroma, "420paldv");
    if (!is_420 && !in->is_422)
        FAIL("the input must be 8-bit 4:2:0 or 4:2:2, not %s", chroma);
    if (!in->width || !in->height)
        FAIL("the input's width and height must be even, from 16 to %d", MAX_SIZE);
    if (!in->frame_rate_code)
        FAIL("the input's frame rate must be 23.976, 24, 25, 29.97, 30, 50, 59.94 or 60");
}

/* Colour bars that drift left, over a grey ramp that drifts up and right. */
static void draw_test_picture(const source* in, int frame, uint8_t* y, uint8_t* cb, uint8_t* cr)
{
    static const uint8_t bars[][3] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44},
                                      {112, 72, 58},   {84, 184, 198}, {65, 100, 212},
                                      {35, 212, 114}};
    for (int row = 0; row < in->height; ++row) {
        for (int x = 0; x < in->width; ++x) {
            /* x stays below the width, so the sum is never negative and the luma runs from 40 to
               215. */
            const uint8_t ramp[3] = {40 + (in->width - x + row + 3 * frame) % 176, 128, 128};
            /* Scaling comes before the division to keep the bars even: at width 720, frame 0, x =
               102 gives 714 / 720 = 0 and x = 103 gives 721 / 720 = 1. The last remainder wraps
               the seven bars around as the frame number grows. */
            const uint8_t* bar = bars[(x + 4 * frame) * COUNT(bars) / in->width % COUNT(bars)];
            const uint8_t* colour = row < in->height * 2 / 3 ? bar : ramp;
            *y++ = colour[0];
            /* One chroma pair for each square of four pixels makes this 4:2:0, which fits because
               is_422 stays 0 without an input file. */
            if (row % 2 == 0 && x % 2 == 0) {
                *cb++ = colour[1];
                *cr++ = colour[2];
            }
        }
    }
}

/* Returns 1 for a picture, 0 at the end, and -1 for a damaged frame. */
static int next_picture(const source* in, int frame, uint8_t* picture)
{
    const size_t luma = (size_t)in->width * in->height;
    /* At 720 by 576, luma takes 414720 bytes and each chroma plane 207360 in 4:2:2 or 103680 in
       4:2:0. */
    const size_t chroma = luma / (in->is_422 ? 2 : 4);
    uint8_t* cr = picture + luma;
    uint8_t* cb = cr + chroma;
    char line[256];
    if (!in->file) {
        draw_test_picture(in, frame, picture, cb, cr);
        /* Frames 0 to 99 are delivered. Frame 100 is drawn too, but the 0 returned with it ends
           the loop in encode. */
        return frame < TEST_FRAMES;
    }
    /* An end of file is a proper end only between frames and after at least one of them; a header
       with no frame behind it counts as damaged. */
    if (!fgets(line, sizeof line, in->file))
        return ferror(in->file) || frame == 0 ? -1 : 0;
    /* Only the first five characters are compared, so parameters behind FRAME are ignored. The
       file holds Cb before Cr, the reverse of the buffer, which is why cb is read first. */
    const int whole = !strncmp(line, "FRAME", 5) && fread(picture, luma, 1, in->file) &&
                      fread(cb, chroma, 1, in->file) && fread(cr, chroma, 1, in->file);
    return whole ? 1 : -1;
}

/* The settings: a preset, fitted to the input and the options. */

static void fit_to_input(mpeg_v_settings* s, const source* in)
{
    const int mpeg1 = s->video_type == TVX_TYPE_MPEG1 || s->video_type == TVX_TYPE_VCD;
    const int plain = s->video_type == TVX_TYPE_MPEG1 || s->video_type == TVX_TYPE_MPEG2;
    /* MPEG-1 has no interlaced coding, so its types count as progressive whatever the header says.
       For the others, a field order that is absent or neither 't' nor 'b' does too. */
    const int progressive = mpeg1 || (in->field_order != 't' && in->field_order != 'b');
    if (in->width != s->horizontal_size || in->height != s->vertical_size) {
        s->horizontal_size = s->display_horizontal_size = in->width;
        s->vertical_size = s->display_vertical_size = in->height;
    }
    s->frame_rate_code = in->frame_rate_code;
    /* Below 50 Hz, the MPEG-2 delivery formats carry progressive frames as interlaced video. */
    s->progressive_frame = progressive;
    /* With a type that is neither plain nor MPEG-1, progressive input at 25 Hz gets
       progressive_frame 1, progressive_sequence 0 and topfirst 1; at 50 Hz the sequence is
       progressive and topfirst is 0. */
    s->progressive_sequence = progressive && (plain || mpeg1 || in->frame_rate_code >= TVX_FPS_50);
    s->topfirst = !s->progressive_sequence && in->field_order != 'b';
    /* Progressive frames have no use for field prediction, field DCT or the alternate scan.
       Interlaced input keeps the preset's tables. */
    for (int type = 0; progressive && type < 3; ++type) {
        s->frame_pred_dct_tab[type] = 1;
        s->altscan_tab[type] = 0;
    }
    /* At 720 by 576, pixels of 64:45 give 1024 against 921.6 and select 16:9, while 16:15 gives
       768 and leaves the preset's ratio. An unknown aspect of 0 passes neither test. */
    if (plain && in->pixel_aspect == 1)
        s->aspect_ratio = TVX_ASPECT_SQUARE;
    else if (!mpeg1 && in->pixel_aspect * in->width > 1.6 * in->height)
        s->aspect_ratio = TVX_ASPECT_16_9;
    if (s->video_type == TVX_TYPE_MPEG2 && in->is_422) {
        s->profile = TVX_PROFILE_422;
        s->chroma_format = TVX_CHROMA_422;
    }
}

static void set_rate(mpeg_v_settings* s, const char* text)
{
    char* unit;
    double rate = strtod(text, &unit);
    /* "4.5M" becomes 4500000. Any other suffix multiplies by 0, so it fails the test below. */
    rate *= !*unit ? 1 : !strcmp(unit, "k") ? 1e3 : !strcmp(unit, "M") ? 1e6 : 0;
    /* Written as a negation so that NaN, which strtod accepts as text, is refused too. */
    if (!(rate >= 1000))
        FAIL("%s is not a bit rate", text);
    s->bit_rate = s->avg_bit_rate = rate;
    s->min_bit_rate = 0;
    /* A constant rate needs its maximum equal to the rate. Otherwise the preset's maximum stays,
       unless the new average lies above it. */
    if (s->rate_mode == TVX_RATE_CBR || s->max_bit_rate < rate)
        s->max_bit_rate = rate;
}

static void choose_settings(mpeg_v_settings* s, const source* in, const char* preset,
                            const char* rate, const char* level)
{
    int index = 0;
    /* FAIL ends the program at the end of the table, so the index never runs past it. */
    while (strcmp(presets[index].name, preset) != 0)
        if (++index == COUNT(presets))
            FAIL("there is no preset %s\n%s", preset, usage);
    const int pal =
        !in->file || in->frame_rate_code == TVX_FPS_25 || in->frame_rate_code == TVX_FPS_50;
    /* The structure arrives uninitialised, so the defaults come first; the input and then the
       requested rate override them. */
    tarvexVideoDefaults(s, presets[index].code, pal);
    if (in->file)
        fit_to_input(s, in);
    if (rate)
        set_rate(s, rate);

    char* end;
    const long effort = strtol(level, &end, 10);
    /* Refuses text without digits as well as text with something behind them, such as "16x". */
    if (end == level || *end || effort < 0 || effort > MAX_LEVEL)
        FAIL("the level must be a number from 0 to %d", MAX_LEVEL);
    tarvexVideoPerformance(s, TVX_PERFORMANCE_QUALITY, (int32_t)effort);

    /* Plain MPEG-2 is not tied to Main level. */
    if (s->video_type == TVX_TYPE_MPEG2 && tarvexVideoCheckSettings(s) != 0)
        s->level = TVX_LEVEL_HIGH;
}

/* Returns whether every picture was read and coded. */
static int encode(encoder_context* encoder, const source* in, bufstream* out)
{
    const uint32_t fourcc = in->is_422 ? TVX_FOURCC_YV16 : TVX_FOURCC_YV12;
    const int on_terminal = isatty(STDERR_FILENO);
    /* Two bytes a pixel are just enough for 4:2:2, and 4:2:0 needs only one and a half. */
    uint8_t* picture = malloc((size_t)2 * in->width * in->height);
    if (!picture)
        FAIL("out of memory");

    int frames = 0, got = 0;
    int32_t result = tarvexVideoInit(encoder, out, 0, NULL);
    /* The result is tested first, so no picture is read after a failed call. In that case got is
       still positive or 0, and the failure shows in result. */
    while (result == TVX_OK && (got = next_picture(in, frames, picture)) > 0) {
        result = tarvexVideoPutFrame(encoder, picture, in->width, in->width, in->height, fourcc, 0,
                                     NULL);
        ++frames;
        if (on_terminal)
            fprintf(stderr, "frame %d\r", frames);
    }
    free(picture);
    const int32_t finished = tarvexVideoDone(encoder, result != TVX_OK);
    if (got < 0)
        print_line("tarvex_encode: frame %d of the input is missing or damaged", frames + 1);
    /* Success needs got to be 0, the proper end of the input; a damaged frame fails even though
       the pictures before it were coded. */
    return result == TVX_OK && finished == TVX_OK && got == 0;
}

int main(int argc, char** argv)
{
    const char *preset = "mpeg2", *rate = NULL, *level = "16", *output = "out.mpv";
    for (int option; (option = getopt(argc, argv, "p:b:l:o:h")) != -1;) {
        switch (option) {
        case 'p':
            preset = optarg;
            break;
        case 'b':
            rate = optarg;
            break;
        case 'l':
            level = optarg;
            break;
        case 'o':
            output = optarg;
            break;
        /* Unknown options, which getopt returns as '?', and -h both print the usage, but only -h
           counts as success. */
        default:
            print_line("%s", usage);
            return option == 'h' ? EXIT_SUCCESS : EXIT_FAILURE;
        }
    }
    if (argc - optind > 1)
        FAIL("more than one input\n%s", usage);

    source in = {0};
    if (optind < argc) {
        in.file = open_file(argv[optind], "rb", stdin);
        /* The header is read before the settings are chosen, because they depend on it, and leaves
           the file at the first frame. */
        read_header(&in);
    }
    mpeg_v_settings settings;
    choose_settings(&settings, &in, preset, rate, level);
    /* The test picture takes its size from the preset. For a file this changes nothing, since
       fit_to_input has already copied its size into the settings. */
    in.width = settings.horizontal_size;
    in.height = settings.vertical_size;

    encoder_context* encoder = tarvexVideoNew(get_rc, &settings, 0, TVX_CPU_DETECT, 0, 0);
    if (!encoder)
        FAIL("cannot encode with these settings");
    /* A failed check only warns, and encoding goes on. */
    if (tarvexVideoChkSettings(get_rc, &settings, CHK_OPT_ALL, NULL) != 0)
        print_line("tarvex_encode: warning: the stream will break the rules of %s", preset);

    /* Static storage keeps the 64 KiB chunk off the stack and starts error at 0. */
    static file_stream out = {.operations = {.chunk_size = chunk_size,
                                             .get_write_ptr = get_write_ptr,
                                             .commit = commit,
                                             .info = info}};
    /* Opened only once the encoder exists, so refused settings do not empty an existing file. */
    out.file = open_file(output, "wb", stdout);
    const int complete = encode(encoder, &in, &out.operations);
    tarvexVideoFree(encoder);
    /* Closing writes out what stdio still holds, so a full disk may show only here. The errno of
       an earlier failed write is reported in preference. */
    if (fclose(out.file) != 0 || out.error)
        FAIL("cannot write %s: %s", output, strerror(out.error ? out.error : errno));
    return complete ? EXIT_SUCCESS : EXIT_FAILURE;
}
