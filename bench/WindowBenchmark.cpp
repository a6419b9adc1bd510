#include "WindowBenchmark.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include <osg/Camera>
#include <osg/Image>
#include <osg/Stats>
#include <osg/Timer>
#include <osgDB/WriteFile>
#include <osgGA/EventQueue>

#include "scheduler/Simulator.h"
#include "shell/EventQueueViewer.h"
#include "shell/Settings.h"

namespace {

// What a child sends back through its pipe. Times are sums over the frames that
// reported them, in seconds.
struct Figures
{
    int frames = 0;
    double seconds = 0.0;
    double event = 0.0, update = 0.0, rendering = 0.0;  // stages, every frame
    double cull = 0.0, draw = 0.0, gpu = 0.0;           // osgViewer's own figures
    int cullFrames = 0, drawFrames = 0, gpuFrames = 0;
    char error[160] = {};
};

pid_t xServer = 0;
bool displayFailed = false;

// Display numbers tried for the private server, from the first up: well above :0 and the
// first few, which a desktop or a remote session may hold or expect to find free, and
// above the numbers from :99 up that xvfb-run -a hands the window tests.
const int firstDisplay = 200;
const int displaysTried = 200;

// A display number that no server seems to hold: neither its lock file nor its socket
// exists.
bool looksFree(int number)
{
    const std::string n = std::to_string(number);
    return !std::filesystem::exists("/tmp/.X" + n + "-lock") &&
           !std::filesystem::exists("/tmp/.X11-unix/X" + n);
}

// Xvfb on the given display; true once it accepts clients, which it tells by writing the
// display's number to the pipe. A server that cannot take the display ends at once.
bool startXvfb(int number)
{
    int ready[2];
    if (pipe(ready) != 0) return false;
    const pid_t server = fork();
    if (server < 0) {
        close(ready[0]);
        close(ready[1]);
        return false;
    }
    if (server == 0) {
        close(ready[0]);
        const std::string display = ":" + std::to_string(number);
        const std::string fd = std::to_string(ready[1]);
        execlp("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
               "-nolisten", "tcp", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(ready[1]);
    std::string told;
    char c;
    while (read(ready[0], &c, 1) == 1 && c != '\n') told += c;
    close(ready[0]);
    if (told.empty()) {
        int status = 0;
        waitpid(server, &status, 0);
        if (WIFEXITED(status) && WEXITSTATUS(status) == 127) displayFailed = true;  // no Xvfb to run
        return false;
    }
    xServer = server;
    setenv("DISPLAY", (":" + told).c_str(), 1);
    std::fprintf(stderr, "private X server on display :%s\n", told.c_str());
    return true;
}

// Starts the private server at the first case that runs, so that listing the cases, or a
// filter that selects none, starts nothing. False when no display could be had.
bool ensurePrivateDisplay()
{
    if (xServer > 0) return true;
    if (displayFailed) return false;
    for (int number = firstDisplay; number < firstDisplay + displaysTried && !displayFailed; ++number)
        if (looksFree(number) && startXvfb(number)) return true;
    displayFailed = true;
    return false;
}

void stopPrivateDisplay()
{
    if (xServer <= 0) return;
    kill(xServer, SIGTERM);
    waitpid(xServer, nullptr, 0);
    xServer = 0;
}

// Adds the named attribute of the given frame to sum, when the stats hold it.
void addAttribute(osg::Stats* stats, unsigned int frame, const char* name, double& sum, int& count)
{
    double value = 0.0;
    if (stats && stats->getAttribute(frame, name, value)) {
        sum += value;
        ++count;
    }
}

// Sends the figures (with the error, if any) and ends the child at once: the world is
// never torn down.
[[noreturn]] void finish(int resultPipe, Figures& figures, const char* error)
{
    if (error) std::snprintf(figures.error, sizeof figures.error, "%s", error);
    const ssize_t written = write(resultPipe, &figures, sizeof figures);
    _exit(written == static_cast<ssize_t>(sizeof figures) ? 0 : 1);
}

// Reads the window's colour buffer once, after the frame's drawing.
class PictureCallback : public osg::Camera::DrawCallback
{
public:
    explicit PictureCallback(osg::Image* target) : image(target) {}
    void operator()(osg::RenderInfo& renderInfo) const override
    {
        if (taken) return;
        const osg::Viewport* viewport = renderInfo.getCurrentCamera()->getViewport();
        image->readPixels(static_cast<int>(viewport->x()), static_cast<int>(viewport->y()),
                          static_cast<int>(viewport->width()), static_cast<int>(viewport->height()), GL_RGB,
                          GL_UNSIGNED_BYTE);
        taken = true;
    }

private:
    osg::Image* image;
    mutable bool taken = false;
};

// The picture mode: with the simulation stopped, so that nothing moves, the case's view
// is drawn a few times and its last picture written to path.
[[noreturn]] void takePicture(const std::string& path, int resultPipe, Figures& figures)
{
    const int settlingFrames = 5;  // the keys' scene changes and the first compilations
    for (int n = 0; n < settlingFrames; ++n) viewer->frame();
    osg::ref_ptr<osg::Image> image = new osg::Image;
    viewer->getCamera()->setFinalDrawCallback(new PictureCallback(image.get()));
    viewer->frame();
    viewer->getCamera()->setFinalDrawCallback(nullptr);
    if (!image->data() || !osgDB::writeImageFile(*image, path))
        finish(resultPipe, figures, "the picture could not be written");
    figures.frames = 1;
    figures.seconds = 1.0;
    finish(resultPipe, figures, nullptr);
}

// The child's whole run; never returns.
[[noreturn]] void runChild(const WindowCase& windowCase, int resultPipe, const std::string& picturePath)
{
    Figures figures;
    alarm(900);  // a hung world must not hang the benchmark

    // Each world writes its result files in a directory of its own: two cases of one
    // seed would otherwise meet the other's files, which a world does not overwrite.
    char directory[] = "case-XXXXXX";
    if (!mkdtemp(directory) || chdir(directory) != 0)
        finish(resultPipe, figures, "no directory for the world's result files");

    if (!windowCase.build()) finish(resultPipe, figures, "the world could not be built");
    if (!viewer || !simulator) finish(resultPipe, figures, "no window or no simulator");

    osg::Camera* camera = viewer->getCamera();
    if (!camera->getStats()) camera->setStats(new osg::Stats("Camera"));
    osg::Stats* cameraStats = camera->getStats();
    cameraStats->collectStats("rendering", true);
    cameraStats->collectStats("gpu", true);

    for (char key : windowCase.keys) {
        viewer->getEventQueue()->keyPress(key);
        viewer->getEventQueue()->keyRelease(key);
    }
    if (!picturePath.empty()) takePicture(picturePath, resultPipe, figures);
    simulator->start(true);

    const osg::Timer_t warmUpStart = osg::Timer::instance()->tick();
    while (osg::Timer::instance()->delta_s(warmUpStart, osg::Timer::instance()->tick()) <
           windowCase.warmUpSeconds)
        viewer->frame();

    // A frame as Viewer::frame runs it, its stages timed here: the update stage includes
    // the viewer queue, which runs before the viewer's own update traversal. The GPU time
    // of a frame arrives a few frames later, when its query has finished.
    const unsigned int gpuLag = 3;
    osg::Timer* clock = osg::Timer::instance();
    const osg::Timer_t start = clock->tick();
    double elapsed = 0.0;
    while (elapsed < windowCase.measuredSeconds) {
        const osg::Timer_t begin = clock->tick();
        viewer->advance();
        viewer->eventTraversal();
        const osg::Timer_t events = clock->tick();
        viewer->updateTraversal();
        const osg::Timer_t updated = clock->tick();
        viewer->renderingTraversals();
        const osg::Timer_t rendered = clock->tick();
        ++figures.frames;
        elapsed = clock->delta_s(start, rendered);
        figures.event += clock->delta_s(begin, events);
        figures.update += clock->delta_s(events, updated);
        figures.rendering += clock->delta_s(updated, rendered);
        const unsigned int frame = viewer->getFrameStamp()->getFrameNumber();
        addAttribute(cameraStats, frame, "Cull traversal time taken", figures.cull, figures.cullFrames);
        addAttribute(cameraStats, frame, "Draw traversal time taken", figures.draw, figures.drawFrames);
        if (frame >= gpuLag)
            addAttribute(cameraStats, frame - gpuLag, "GPU draw time taken", figures.gpu, figures.gpuFrames);
    }
    figures.seconds = elapsed;
    finish(resultPipe, figures, nullptr);
}

double milliseconds(double sum, int count) { return count > 0 ? 1000.0 * sum / count : 0.0; }

// Where the picture of a case goes in the picture mode (WINDOW_BENCH_PICTURES names a
// directory), or empty.
std::string picturePathOf(const WindowCase& windowCase)
{
    const char* directory = std::getenv("WINDOW_BENCH_PICTURES");
    if (!directory || !*directory) return std::string();
    return std::string(directory) + "/" + windowCase.name + ".png";
}

}  // namespace

void runWindowCase(benchmark::State& state, const WindowCase& windowCase)
{
    const std::string picturePath = picturePathOf(windowCase);
    if (!ensurePrivateDisplay()) {
        state.SkipWithError("cannot start Xvfb: the window benchmarks need it");
        return;
    }
    for (auto _ : state) {
        int result[2];
        if (pipe(result) != 0) {
            state.SkipWithError("no pipe");
            return;
        }
        std::fflush(nullptr);
        const pid_t child = fork();
        if (child < 0) {
            state.SkipWithError("no child process");
            return;
        }
        if (child == 0) {
            close(result[0]);
            runChild(windowCase, result[1], picturePath);
        }
        close(result[1]);
        Figures figures;
        const ssize_t got = read(result[0], &figures, sizeof figures);
        close(result[0]);
        int status = 0;
        waitpid(child, &status, 0);
        if (got != static_cast<ssize_t>(sizeof figures)) {
            state.SkipWithError("the world's process ended without figures");
            return;
        }
        if (figures.error[0]) {
            state.SkipWithError(figures.error);
            return;
        }
        if (figures.frames == 0) {
            state.SkipWithError("no frame drawn");
            return;
        }
        state.SetIterationTime(figures.seconds / figures.frames);
        state.counters["fps"] = figures.frames / figures.seconds;
        state.counters["frames"] = figures.frames;
        const double cull = milliseconds(figures.cull, figures.cullFrames);
        const double draw = milliseconds(figures.draw, figures.drawFrames);
        state.counters["event_ms"] = milliseconds(figures.event, figures.frames);
        state.counters["update_ms"] = milliseconds(figures.update, figures.frames);
        state.counters["cull_ms"] = cull;
        state.counters["draw_ms"] = draw;
        state.counters["gpu_ms"] = milliseconds(figures.gpu, figures.gpuFrames);
        // The rest of the rendering stage is mostly the buffer swap, where a software
        // renderer rasterises what the draw traversal sent and hands the picture over.
        state.counters["swap_ms"] = milliseconds(figures.rendering, figures.frames) - cull - draw;
    }
}

int runWindowBenchmarks(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    // The pictures' directory is taken before the working directory changes.
    if (const char* pictures = std::getenv("WINDOW_BENCH_PICTURES"); pictures && *pictures)
        setenv("WINDOW_BENCH_PICTURES", std::filesystem::absolute(pictures).c_str(), 1);
    // The experiment writes its result files into the working directory.
    char directory[] = "/tmp/window-bench-XXXXXX";
    if (mkdtemp(directory)) std::filesystem::current_path(directory);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    stopPrivateDisplay();
    if (displayFailed) {
        std::fprintf(stderr, "cannot start Xvfb: the window benchmarks need it\n");
        return 1;
    }
    return 0;
}
