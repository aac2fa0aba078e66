// Records a sound server source (a sink's monitor) to standard output as parec does (s16le,
// mono, 44.1 kHz, 5 ms fragments), but asks the source for no latency of its own (no
// PA_STREAM_ADJUST_LATENCY): the sink then renders at whatever latency its playback streams
// ask for, as a sink that nobody records does, and its monitor hands on each block as it is
// rendered. Runs until killed or until the server goes.
//
//   bench_ear SOURCE

#include <pulse/pulseaudio.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char* source;
static const pa_sample_spec format = {PA_SAMPLE_S16LE, 44100, 1};

static void writeAll(const void* data, size_t length)
{
    const char* p = data;
    while (length > 0) {
        const ssize_t n = write(STDOUT_FILENO, p, length);
        if (n <= 0)
            exit(0); // the reader went away
        p += n;
        length -= (size_t)n;
    }
}

static void onRead(pa_stream* stream, size_t bytes, void* data)
{
    (void)bytes;
    (void)data;
    while (pa_stream_readable_size(stream) > 0) {
        const void* samples = NULL;
        size_t length = 0;
        if (pa_stream_peek(stream, &samples, &length) < 0)
            exit(1);
        if (length == 0)
            break;
        if (samples != NULL) {
            writeAll(samples, length);
        } else { // a hole: silence, so that the sample count stays the server's
            static const char zeros[4096];
            for (size_t left = length; left > 0;) {
                const size_t n = left < sizeof zeros ? left : sizeof zeros;
                writeAll(zeros, n);
                left -= n;
            }
        }
        pa_stream_drop(stream);
    }
}

static void onStreamState(pa_stream* stream, void* data)
{
    (void)data;
    if (pa_stream_get_state(stream) == PA_STREAM_FAILED ||
        pa_stream_get_state(stream) == PA_STREAM_TERMINATED)
        exit(1);
}

static void onContextState(pa_context* context, void* data)
{
    (void)data;
    switch (pa_context_get_state(context)) {
    case PA_CONTEXT_READY: {
        pa_stream* stream = pa_stream_new(context, "bench ear", &format, NULL);
        if (stream == NULL)
            exit(1);
        pa_stream_set_state_callback(stream, onStreamState, NULL);
        pa_stream_set_read_callback(stream, onRead, NULL);
        pa_buffer_attr attr;
        memset(&attr, 0xff, sizeof attr);
        attr.fragsize = (uint32_t)pa_usec_to_bytes(5 * PA_USEC_PER_MSEC, &format);
        if (pa_stream_connect_record(stream, source, &attr, PA_STREAM_NOFLAGS) < 0)
            exit(1);
        break;
    }
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        exit(1);
    default:
        break;
    }
}

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: bench_ear SOURCE\n");
        return 2;
    }
    source = argv[1];
    pa_mainloop* loop = pa_mainloop_new();
    pa_context* context = pa_context_new(pa_mainloop_get_api(loop), "bench ear");
    if (loop == NULL || context == NULL)
        return 1;
    pa_context_set_state_callback(context, onContextState, NULL);
    if (pa_context_connect(context, NULL, PA_CONTEXT_NOFLAGS, NULL) < 0)
        return 1;
    int status = 1;
    pa_mainloop_run(loop, &status);
    return status;
}
