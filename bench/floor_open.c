/* The floor for opening a file: a bare playbin (pulsesink for sound, a clocked fakesink for
 * pictures) taken to PAUSED, waiting for ASYNC_DONE or ERROR. Nothing else, but for MIDI the
 * sound font the program uses: Debian's default General MIDI one, the user's choice.
 *
 *   floor_open [-n RUNS] [--timeout MS] FILE...
 *
 * Same procedure and output as bench_open: a warm-up, then RUNS timed opens and closes, and
 * the process's Threads and VmRSS before the first open and while the first file is open, and
 * the time of the first open. */

#include <gst/gst.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

static int compare_doubles(const void* a, const void* b)
{
    const double x = *(const double*)a;
    const double y = *(const double*)b;
    return (x > y) - (x < y);
}

static void summarise(double* values, int n, double* median, double* min, double* max)
{
    qsort(values, (size_t)n, sizeof *values, compare_doubles);
    *median = n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    *min = values[0];
    *max = values[n - 1];
}

/* Threads and VmRSS (kB) of this process. */
static void process_size(long* threads, long* rss_kb)
{
    char line[256];
    FILE* status = fopen("/proc/self/status", "r");
    *threads = *rss_kb = 0;
    if (status == NULL)
        return;
    while (fgets(line, sizeof line, status) != NULL) {
        if (strncmp(line, "Threads:", 8) == 0)
            *threads = strtol(line + 8, NULL, 10);
        else if (strncmp(line, "VmRSS:", 6) == 0)
            *rss_kb = strtol(line + 6, NULL, 10);
    }
    fclose(status);
}

/* Set by the first open of the process, while its file is open. */
static gboolean sized = FALSE;
static long threads_open = 0;
static long rss_open_kb = 0;

static void report_error(const char* path, GstMessage* message)
{
    GError* error = NULL;
    if (message != NULL && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
        gst_message_parse_error(message, &error, NULL);
    fprintf(stderr, "floor_open: %s: %s\n", path, error != NULL ? error->message : "no preroll");
    g_clear_error(&error);
}

/* The MIDI decoder gets the sound font Korvane plays with, so that both load the same. */
static void set_up_element(GstElement* playbin, GstElement* element, gpointer data)
{
    (void)playbin;
    (void)data;
    static const char* const fonts[] = {"/usr/share/sounds/sf2/default-GM.sf2",
                                        "/usr/share/sounds/sf3/default-GM.sf3"};
    GstElementFactory* factory = gst_element_get_factory(element);
    if (factory == NULL || g_strcmp0(gst_plugin_feature_get_name(factory), "fluiddec") != 0)
        return;
    for (size_t i = 0; i < G_N_ELEMENTS(fonts); ++i) {
        if (g_file_test(fonts[i], G_FILE_TEST_IS_REGULAR)) {
            g_object_set(element, "soundfont", fonts[i], NULL);
            return;
        }
    }
}

/* One open and close; FALSE when the open failed. */
static gboolean open_once(const char* path, const char* uri, gint64 timeout_ms, double* open_ms,
                          double* close_ms)
{
    gint64 start = g_get_monotonic_time();
    GstElement* playbin = gst_element_factory_make("playbin", NULL);
    GstElement* audio = gst_element_factory_make("pulsesink", NULL);
    GstElement* video = gst_element_factory_make("fakesink", NULL);
    if (playbin == NULL || audio == NULL || video == NULL) {
        fprintf(stderr, "floor_open: playbin, pulsesink or fakesink is missing\n");
        exit(1);
    }
    g_object_set(video, "sync", TRUE, NULL);
    g_object_set(playbin, "uri", uri, "audio-sink", audio, "video-sink", video, NULL);
    g_signal_connect(playbin, "element-setup", G_CALLBACK(set_up_element), NULL);
    GstBus* bus = gst_element_get_bus(playbin);

    gboolean ok = FALSE;
    GstMessage* message = NULL;
    switch (gst_element_set_state(playbin, GST_STATE_PAUSED)) {
    case GST_STATE_CHANGE_SUCCESS:
    case GST_STATE_CHANGE_NO_PREROLL:
        ok = TRUE;
        break;
    case GST_STATE_CHANGE_FAILURE:
        message = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        break;
    default:
        message = gst_bus_timed_pop_filtered(bus, (GstClockTime)timeout_ms * GST_MSECOND,
                                             GST_MESSAGE_ASYNC_DONE | GST_MESSAGE_ERROR);
        ok = message != NULL && GST_MESSAGE_TYPE(message) == GST_MESSAGE_ASYNC_DONE;
        break;
    }
    *open_ms = (double)(g_get_monotonic_time() - start) / 1000.0;
    if (ok && !sized) {
        process_size(&threads_open, &rss_open_kb);
        sized = TRUE;
    }
    if (!ok)
        report_error(path, message);
    if (message != NULL)
        gst_message_unref(message);

    start = g_get_monotonic_time();
    gst_element_set_state(playbin, GST_STATE_NULL);
    gst_object_unref(bus);
    gst_object_unref(playbin);
    *close_ms = (double)(g_get_monotonic_time() - start) / 1000.0;
    return ok;
}

static void usage(void)
{
    fprintf(stderr, "usage: floor_open [-n RUNS] [--timeout MS] FILE...\n");
    exit(2);
}

int main(int argc, char** argv)
{
    gst_init(&argc, &argv);

    int runs = 9;
    gint64 timeout_ms = 30000;
    int first = 1;
    while (first < argc && argv[first][0] == '-') {
        const char* flag = argv[first];
        if (first + 1 >= argc)
            usage();
        const long value = strtol(argv[first + 1], NULL, 10);
        if (value < 1)
            usage();
        if (strcmp(flag, "-n") == 0)
            runs = (int)value;
        else if (strcmp(flag, "--timeout") == 0)
            timeout_ms = value;
        else
            usage();
        first += 2;
    }
    if (first >= argc)
        usage();

    double* opens = g_new(double, runs);
    double* closes = g_new(double, runs);
    int failures = 0;
    printf("# file\truns\topen_median_ms\topen_min_ms\topen_max_ms"
           "\tclose_median_ms\tclose_min_ms\tclose_max_ms"
           "\tthreads_before\trss_before_kb\tthreads_open\trss_open_kb\tfirst_open_ms\n");
    long threads_before = 0, rss_before_kb = 0;
    process_size(&threads_before, &rss_before_kb);
    for (int f = first; f < argc; ++f) {
        const char* path = argv[f];
        GError* error = NULL;
        gchar* absolute = g_canonicalize_filename(path, NULL);
        gchar* uri = gst_filename_to_uri(absolute, &error);
        g_free(absolute);
        if (uri == NULL) {
            fprintf(stderr, "floor_open: %s: %s\n", path, error->message);
            g_clear_error(&error);
            ++failures;
            continue;
        }
        double first_ms = 0;
        double close_ms = 0;
        /* The first open pays for loading plugins and meeting the sound server. */
        gboolean ok = open_once(path, uri, timeout_ms, &first_ms, &close_ms);
        for (int i = 0; ok && i < runs; ++i)
            ok = open_once(path, uri, timeout_ms, &opens[i], &closes[i]);
        g_free(uri);
        if (!ok) {
            ++failures;
            continue;
        }
        double om, omin, omax, cm, cmin, cmax;
        summarise(opens, runs, &om, &omin, &omax);
        summarise(closes, runs, &cm, &cmin, &cmax);
        printf("%s\t%d\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%.1f\t%ld\t%ld\t%ld\t%ld\t%.1f\n", path, runs,
               om, omin, omax, cm, cmin, cmax, threads_before, rss_before_kb, threads_open,
               rss_open_kb, first_ms);
        fflush(stdout);
    }
    g_free(opens);
    g_free(closes);
    return failures == 0 ? 0 : 1;
}
