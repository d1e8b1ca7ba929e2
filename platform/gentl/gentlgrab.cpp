// gentlgrab --cti <file or folder> --device <index or ID> --frames N --out <folder>
// Takes N frames from a camera through a GenTL producer. The camera's features (PayloadSize, Width, Height,
// PixelFormat, AcquisitionStart, AcquisitionStop) go through Aravis's GenApi evaluator on the remote port,
// as a GenApi consumer reaches them. Mono8 frames are written as PGM, others raw behind a short text
// header. Prints frame id, time stamp and size per frame, each with its chunks (id, offset, length) when the
// buffer holds chunk data, then the delivered and lost counts; on a failure the GenTL code and the
// last-error text, and exits with 1.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/gentl/AravisPort.h"
#include "platform/gentl/GenTLConsumer.h"
#include "platform/gentl/GenTLProducer.h"

namespace {

constexpr uint64_t kMono8 = 0x01080001;
// How many buffers prepare gets. Each frame taken with next goes back through requeue, so a run
// can ask for more frames than there are buffers.
constexpr size_t kBuffers = 16;
// The wait allowed for each single frame, not for the whole run.
constexpr uint64_t kFrameTimeoutMs = 5000;

struct Options {
    std::string cti;
    std::string device = "0";
    unsigned long frames = 10;
    std::string out;
};

[[noreturn]] void usage(const char* why) {
    std::fprintf(stderr,
                 "gentlgrab: %s\nusage: gentlgrab --cti <file or folder> --device <index or ID> "
                 "--frames N --out <folder>\n",
                 why);
    std::exit(2);
}

// Options come in pairs of name and value, and a repeated option replaces the earlier value. A bad
// command line ends in usage with exit code 2, before a producer is loaded.
Options parse(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string name = argv[i];
        // Tested before the name is looked at, so an unknown option in last place is reported as
        // one without a value.
        if (i + 1 >= argc)
            usage(("missing value of " + name).c_str());
        const std::string value = argv[++i];
        if (name == "--cti") {
            options.cti = value;
        } else if (name == "--device") {
            options.device = value;
        } else if (name == "--frames") {
            char* end = nullptr;
            options.frames = std::strtoul(value.c_str(), &end, 10);
            // The whole text must be a number: "abc" leaves end at the start, "12x" leaves it at
            // the x, and both are refused, as is 0.
            if (end == value.c_str() || *end != '\0' || options.frames == 0)
                usage("--frames takes a positive number");
        } else if (name == "--out") {
            options.out = value;
        } else {
            usage(("unknown option " + name).c_str());
        }
    }
    if (options.cti.empty() || options.out.empty())
        usage("--cti and --out are needed");
    return options;
}

// A folder names its first .cti in name order.
std::string producerFile(const std::string& cti) {
    namespace fs = std::filesystem;
    // A path that is not a directory is returned unchanged, even when nothing exists there; the
    // failure then comes from opening the producer.
    if (!fs::is_directory(cti))
        return cti;
    std::string found;
    for (const auto& entry : fs::directory_iterator(cti)) {
        const std::string path = entry.path().string();
        // A directory is iterated in no fixed order, so the smallest path seen so far is kept:
        // b.cti followed by a.cti ends with a.cti.
        if (entry.path().extension() == ".cti" && (found.empty() || path < found))
            found = path;
    }
    if (found.empty())
        usage(("no .cti in " + cti).c_str());
    return found;
}

// Turns Aravis's error report into the exception that main prints, with the feature's name as the
// failed operation. The value is returned only when no error was set.
int64_t feature(ArvDevice* device, const char* name) {
    GError* error = nullptr;
    const int64_t value = arv_device_get_integer_feature_value(device, name, &error);
    if (error != nullptr) {
        // The message belongs to the GError, so it is copied before g_clear_error frees it.
        const std::string text = error->message;
        g_clear_error(&error);
        throw gentl::Failure(name, GC_ERR_ERROR, text);
    }
    return value;
}

void command(ArvDevice* device, const char* name) {
    GError* error = nullptr;
    arv_device_execute_command(device, name, &error);
    if (error != nullptr) {
        const std::string text = error->message;
        g_clear_error(&error);
        throw gentl::Failure(name, GC_ERR_ERROR, text);
    }
}

// The index is the loop counter of run, not the camera's frame id: index 3 gives frame_000003.pgm.
// A frame that run skips leaves a gap in the numbers, and a file of the same name from an earlier
// run is overwritten.
void writeFrame(const std::string& folder, unsigned long index, const gentl::Frame& frame) {
    char name[64];
    const bool mono8 = frame.pixelFormat == kMono8;
    std::snprintf(name, sizeof name, "frame_%06lu.%s", index, mono8 ? "pgm" : "raw");
    std::ofstream file(folder + "/" + name, std::ios::binary);
    if (mono8) {
        // The PGM body is width times height bytes, one per pixel, as the header promises. Bytes
        // that follow the image in the buffer are left out.
        file << "P5\n" << frame.width << " " << frame.height << "\n255\n";
        file.write(reinterpret_cast<const char*>(frame.data),
                   static_cast<std::streamsize>(frame.width * frame.height));
    } else {
        // std::hex stays in force on a stream, so std::dec must come before the size. The empty
        // line marks where the header ends and the data begins.
        file << "gentlgrab raw\nwidth " << frame.width << "\nheight " << frame.height << "\npixelformat 0x"
             << std::hex << frame.pixelFormat << std::dec << "\nsize " << frame.sizeFilled << "\n\n";
        file.write(reinterpret_cast<const char*>(frame.data), static_cast<std::streamsize>(frame.sizeFilled));
    }
    // A failed open or write leaves the stream in a failed state, so one test here covers the
    // steps above.
    if (!file)
        throw gentl::Failure("write", GC_ERR_IO, folder + "/" + name);
}

// The order of the declarations matters: locals are destroyed in reverse, so on an exception the
// camera goes first, then the acquisition, the library and the producer that they rest on.
int run(const Options& options) {
    gentl::Producer producer(producerFile(options.cti));
    gentl::Library library(producer);
    if (library.initResult() != GC_ERR_SUCCESS)
        throw gentl::Failure("GCInitLib", library.initResult(), gentl::lastError(producer).text);
    std::filesystem::create_directories(options.out);
    gentl::Acquisition acquisition(producer.api());
    acquisition.open(options.device);
    gentl::AravisPort camera(producer.api(), acquisition.remotePort());
    // Read before prepare, because the payload size decides how large each buffer is.
    const int64_t payload = feature(camera.device(), "PayloadSize");
    std::printf("camera: %lld x %lld, pixel format 0x%llx, payload %lld bytes\n",
                static_cast<long long>(feature(camera.device(), "Width")),
                static_cast<long long>(feature(camera.device(), "Height")),
                static_cast<unsigned long long>(feature(camera.device(), "PixelFormat")),
                static_cast<long long>(payload));
    acquisition.prepare(kBuffers, static_cast<size_t>(payload));
    acquisition.start();
    // The receiving side is started before the camera, so the first frames find buffers waiting.
    // Stopping goes the other way round: the camera first, then the acquisition.
    command(camera.device(), "AcquisitionStart");
    for (unsigned long i = 0; i < options.frames; ++i) {
        const gentl::Frame frame = acquisition.next(kFrameTimeoutMs);
        std::printf("frame %llu timestamp %llu size %zu%s\n", static_cast<unsigned long long>(frame.frameId),
                    static_cast<unsigned long long>(frame.timestamp), frame.sizeFilled,
                    frame.incomplete ? " incomplete" : "");
        // An incomplete frame is printed but neither searched for chunks nor written. It still
        // counts towards --frames and still goes back to the queue.
        if (!frame.incomplete) {
            for (const SINGLE_CHUNK_DATA& chunk : acquisition.chunks(frame))
                std::printf("  chunk 0x%08llx offset %td length %zu\n",
                            static_cast<unsigned long long>(chunk.ChunkID), chunk.ChunkOffset,
                            chunk.ChunkLength);
        }
        if (!frame.incomplete)
            writeFrame(options.out, i, frame);
        // Must follow the chunk listing and writeFrame, which read the frame's memory: a queued
        // buffer may be filled again.
        acquisition.requeue(frame);
    }
    command(camera.device(), "AcquisitionStop");
    acquisition.stop();
    std::printf("delivered %llu lost %llu\n", static_cast<unsigned long long>(acquisition.delivered()),
                static_cast<unsigned long long>(acquisition.lost()));
    acquisition.close();
    return 0;
}

}  // namespace

// Exit codes are 0 for success, 1 for a failure while running and 2 for a bad command line. A
// gentl::Failure has its own handler because it carries a GenTL code to print.
int main(int argc, char** argv) {
    const Options options = parse(argc, argv);
    try {
        return run(options);
    } catch (const gentl::Failure& failure) {
        std::fprintf(stderr, "gentlgrab: GenTL error %d: %s\n", static_cast<int>(failure.code()),
                     failure.what());
    } catch (const std::exception& failure) {
        std::fprintf(stderr, "gentlgrab: %s\n", failure.what());
    }
    return 1;
}
