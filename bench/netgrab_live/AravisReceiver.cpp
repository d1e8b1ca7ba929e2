// Aravis's own receiver, as the reference of the live bench: an ArvStream that controls the camera itself,
// with its packet-socket method or its socket method, for a number of seconds at the camera's full rate.
//   kz_aravis_receiver CAMERA_IP HOST_IP PACKET_SIZE SECONDS packet|socket
// Prints one line: "buffers N failures N underruns N missing N resent N cpu_ns N wakeups N" (the process's CPU
// time and the times its threads went to sleep, over the acquisition).

#include <arv.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// User plus system time of all threads of the process, in nanoseconds: 2 s and 500'000 us give
// 2'500'000'000. It counts from the start of the process, so only the difference of two calls
// measures a stretch of work.
long long cpuNs() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return (u.ru_utime.tv_sec + u.ru_stime.tv_sec) * 1'000'000'000LL +
           (u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1'000LL;
}

// Voluntary context switches: a thread gave up the CPU before its time slice ended, usually to
// wait. Preemptions are counted elsewhere and stay out.
long long sleeps() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_nvcsw;
}

// True when no error is set. Otherwise it prints and frees the error and, through the reference,
// nulls the caller's pointer, which GLib requires before the variable is passed to a further call.
bool check(GError*& error, const char* what) {
    if (!error)
        return true;
    std::fprintf(stderr, "kz_aravis_receiver: %s: %s\n", what, error->message);
    g_clear_error(&error);
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 6 || (std::strcmp(argv[5], "packet") != 0 && std::strcmp(argv[5], "socket") != 0)) {
        std::fprintf(stderr,
                     "usage: kz_aravis_receiver CAMERA_IP HOST_IP PACKET_SIZE SECONDS packet|socket\n");
        return 2;
    }
    const int packetSize = std::atoi(argv[3]);
    const double seconds = std::atof(argv[4]);
    GError* error = nullptr;
    GInetAddress* camera = g_inet_address_new_from_string(argv[1]);
    GInetAddress* host = g_inet_address_new_from_string(argv[2]);
    if (!camera || !host)
        return 1;
    ArvDevice* device = arv_gv_device_new(host, camera, &error);
    if (!check(error, "open") || !device)
        return 1;
    ArvGvDevice* gv = ARV_GV_DEVICE(device);
    // Must come before the stream is created, since Aravis picks its receive method at that point.
    arv_gv_device_set_stream_options(gv, std::strcmp(argv[5], "socket") == 0
                                             ? ARV_GV_STREAM_OPTION_PACKET_SOCKET_DISABLED
                                             : ARV_GV_STREAM_OPTION_NONE);
    arv_device_set_integer_feature_value(device, "Width", 1024, &error);
    arv_device_set_integer_feature_value(device, "Height", 1024, &error);
    arv_device_set_integer_feature_value(device, "AcquisitionFramePeriod", 1000, &error);
    if (!check(error, "image settings"))
        return 1;
    arv_gv_device_set_packet_size(gv, packetSize, &error);
    if (!check(error, "packet size"))
        return 1;
    ArvStream* stream = arv_device_create_stream(device, nullptr, nullptr, &error);
    if (!check(error, "stream") || !stream)
        return 1;
    // Read only after width and height are set, because the payload size follows from them and
    // each buffer must hold a whole frame.
    const gint64 payload = arv_device_get_integer_feature_value(device, "PayloadSize", &error);
    if (!check(error, "PayloadSize"))
        return 1;
    // Pushed before the acquisition starts, so that the first frames find a buffer. The stream
    // takes ownership of them, so nothing here frees them.
    for (int i = 0; i < 16; ++i)
        arv_stream_push_buffer(stream, arv_buffer_new(static_cast<size_t>(payload), nullptr));
    arv_device_execute_command(device, "AcquisitionStart", &error);
    if (!check(error, "AcquisitionStart"))
        return 1;
    // Taken after the start command, which keeps opening and configuring the camera out of the
    // figures.
    const long long cpuStart = cpuNs(), sleepsStart = sleeps();
    const gint64 end = g_get_monotonic_time() + static_cast<gint64>(seconds * 1e6);
    while (g_get_monotonic_time() < end) {
        // The wait ends after 0.1 s at the latest, so the loop notices its end time even when no
        // frame arrives. A buffer goes back whatever its status; the stream's statistics do the
        // counting.
        if (ArvBuffer* buffer = arv_stream_timeout_pop_buffer(stream, 100'000))
            arv_stream_push_buffer(stream, buffer);
    }
    const long long cpu = cpuNs() - cpuStart, wakeups = sleeps() - sleepsStart;
    guint64 completed = 0, failures = 0, underruns = 0, resent = 0, missing = 0;
    arv_stream_get_statistics(stream, &completed, &failures, &underruns);
    arv_gv_stream_get_statistics(ARV_GV_STREAM(stream), &resent, &missing);
    arv_device_execute_command(device, "AcquisitionStop", &error);
    check(error, "AcquisitionStop");
    // NetgrabLiveBench.cpp parses this line with the same format and requires all seven values, so
    // both must change together.
    std::printf("buffers %llu failures %llu underruns %llu missing %llu resent %llu cpu_ns %lld wakeups %lld\n",
                static_cast<unsigned long long>(completed), static_cast<unsigned long long>(failures),
                static_cast<unsigned long long>(underruns), static_cast<unsigned long long>(missing),
                static_cast<unsigned long long>(resent), cpu, wakeups);
    g_object_unref(stream);
    g_object_unref(device);
    g_object_unref(camera);
    g_object_unref(host);
    return 0;
}
