// Graphics and screen probes. The libraries are opened at run time so that the launcher
// starts on machines without Vulkan, EGL or X11, and every probe runs on a helper thread
// with a time limit: a driver or display that does not answer costs a few seconds at
// most and reads as "not available".
#include <dlfcn.h>

#define VK_NO_PROTOTYPES
#include <vulkan/vulkan_core.h>
#define EGL_EGL_PROTOTYPES 0
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "LauncherModule/Survey/SurveyProbes.h"
#include "Common/ThreadStart.h"

namespace survey {
namespace {

constexpr auto kProbeTimeLimit = std::chrono::seconds(5);

// Runs `probe` on its own thread and waits at most the time limit. A probe still running
// then is left to finish on its own; its answer is dropped.
template <typename T, typename Probe>
T RunBounded(Probe probe, T fallback) {
    auto promise = std::make_shared<std::promise<T>>();
    std::future<T> answer = promise->get_future();
    try {
        threadstart::ThrowWhenRefused();
        std::thread([promise, probe] { promise->set_value(probe()); }).detach();
    } catch (const std::system_error&) {
        // A probe that might hang is never run on the caller's thread: it is skipped.
        threadstart::LogRefused("graphics probe");
        return fallback;
    }
    if (answer.wait_for(kProbeTimeLimit) != std::future_status::ready) return fallback;
    return answer.get();
}

// Libraries opened here stay loaded: drivers do not always survive being unloaded.
void* OpenLibrary(const char* name) { return dlopen(name, RTLD_NOW | RTLD_LOCAL); }

template <typename F>
F Symbol(void* library, const char* name) {
    return reinterpret_cast<F>(dlsym(library, name));
}

bool HasHardwareVulkanDevice() {
    void* library = OpenLibrary("libvulkan.so.1");
    if (!library) return false;
    auto getProc = Symbol<PFN_vkGetInstanceProcAddr>(library, "vkGetInstanceProcAddr");
    if (!getProc) return false;
    auto createInstance =
        reinterpret_cast<PFN_vkCreateInstance>(getProc(nullptr, "vkCreateInstance"));
    if (!createInstance) return false;

    VkApplicationInfo app{};
    app.sType = VK_STRUCTURE_TYPE_APPLICATION_INFO;
    app.pApplicationName = "survey";
    app.apiVersion = VK_API_VERSION_1_0;
    VkInstanceCreateInfo info{};
    info.sType = VK_STRUCTURE_TYPE_INSTANCE_CREATE_INFO;
    info.pApplicationInfo = &app;
    VkInstance instance = VK_NULL_HANDLE;
    if (createInstance(&info, nullptr, &instance) != VK_SUCCESS) return false;

    auto destroyInstance =
        reinterpret_cast<PFN_vkDestroyInstance>(getProc(instance, "vkDestroyInstance"));
    auto enumerate = reinterpret_cast<PFN_vkEnumeratePhysicalDevices>(
        getProc(instance, "vkEnumeratePhysicalDevices"));
    auto properties = reinterpret_cast<PFN_vkGetPhysicalDeviceProperties>(
        getProc(instance, "vkGetPhysicalDeviceProperties"));
    bool found = false;
    if (enumerate && properties) {
        uint32_t count = 0;
        if (enumerate(instance, &count, nullptr) == VK_SUCCESS && count > 0) {
            std::unique_ptr<VkPhysicalDevice[]> devices(new VkPhysicalDevice[count]);
            if (enumerate(instance, &count, devices.get()) >= VK_SUCCESS) {
                for (uint32_t i = 0; i < count && !found; ++i) {
                    VkPhysicalDeviceProperties p{};
                    properties(devices[i], &p);
                    // A software rasteriser runs on the processor: it is no graphics adapter.
                    found = p.deviceType != VK_PHYSICAL_DEVICE_TYPE_CPU &&
                            p.apiVersion >= VK_API_VERSION_1_0;
                }
            }
        }
    }
    if (destroyInstance) destroyInstance(instance, nullptr);
    return found;
}

bool IsSoftwareRenderer(const char* renderer) {
    if (!renderer) return true;
    for (const char* name : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
        if (std::strstr(renderer, name)) return true;
    }
    return false;
}

// An OpenGL 4.3 context on a hardware driver, made without any window through EGL's
// surfaceless platform.
bool HasOpenGl43Context() {
    void* library = OpenLibrary("libEGL.so.1");
    if (!library) return false;
    auto getProcAddress = Symbol<PFNEGLGETPROCADDRESSPROC>(library, "eglGetProcAddress");
    auto initialize = Symbol<PFNEGLINITIALIZEPROC>(library, "eglInitialize");
    auto terminate = Symbol<PFNEGLTERMINATEPROC>(library, "eglTerminate");
    auto bindApi = Symbol<PFNEGLBINDAPIPROC>(library, "eglBindAPI");
    auto chooseConfig = Symbol<PFNEGLCHOOSECONFIGPROC>(library, "eglChooseConfig");
    auto createContext = Symbol<PFNEGLCREATECONTEXTPROC>(library, "eglCreateContext");
    auto destroyContext = Symbol<PFNEGLDESTROYCONTEXTPROC>(library, "eglDestroyContext");
    auto makeCurrent = Symbol<PFNEGLMAKECURRENTPROC>(library, "eglMakeCurrent");
    if (!getProcAddress || !initialize || !terminate || !bindApi || !chooseConfig ||
        !createContext || !destroyContext || !makeCurrent) {
        return false;
    }
    auto getPlatformDisplay = reinterpret_cast<PFNEGLGETPLATFORMDISPLAYEXTPROC>(
        getProcAddress("eglGetPlatformDisplayEXT"));
    if (!getPlatformDisplay) return false;
    EGLDisplay display = getPlatformDisplay(EGL_PLATFORM_SURFACELESS_MESA, EGL_DEFAULT_DISPLAY, nullptr);
    EGLint major = 0, minor = 0;
    if (display == EGL_NO_DISPLAY || !initialize(display, &major, &minor)) return false;

    bool supported = false;
    const EGLint configAttributes[] = {EGL_RENDERABLE_TYPE, EGL_OPENGL_BIT, EGL_NONE};
    EGLConfig config = nullptr;
    EGLint configs = 0;
    if (bindApi(EGL_OPENGL_API) && chooseConfig(display, configAttributes, &config, 1, &configs) &&
        configs > 0) {
        const EGLint contextAttributes[] = {EGL_CONTEXT_MAJOR_VERSION, 4,
                                            EGL_CONTEXT_MINOR_VERSION, 3, EGL_NONE};
        EGLContext context = createContext(display, config, EGL_NO_CONTEXT, contextAttributes);
        if (context != EGL_NO_CONTEXT) {
            using GetString = const unsigned char* (*)(unsigned);
            constexpr unsigned kGlRenderer = 0x1F01;
            auto getString = reinterpret_cast<GetString>(getProcAddress("glGetString"));
            if (getString && makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, context)) {
                supported = !IsSoftwareRenderer(reinterpret_cast<const char*>(getString(kGlRenderer)));
                makeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
            }
            destroyContext(display, context);
        }
    }
    terminate(display);
    return supported;
}

// The monitors as the X server's RandR extension lists them (the layout of its monitor
// record is part of the library's stable interface).
struct RandrMonitorInfo {
    unsigned long name;
    int primary;
    int automatic;
    int noutput;
    int x;
    int y;
    int width;
    int height;
    int mwidth;
    int mheight;
    unsigned long* outputs;
};

std::vector<MonitorArea> ReadMonitors(void* display, unsigned long root) {
    std::vector<MonitorArea> monitors;
    void* library = OpenLibrary("libXrandr.so.2");
    if (!library) return monitors;
    using GetMonitors = RandrMonitorInfo* (*)(void*, unsigned long, int, int*);
    using FreeMonitors = void (*)(RandrMonitorInfo*);
    auto getMonitors = Symbol<GetMonitors>(library, "XRRGetMonitors");
    auto freeMonitors = Symbol<FreeMonitors>(library, "XRRFreeMonitors");
    if (!getMonitors || !freeMonitors) return monitors;
    int count = 0;
    RandrMonitorInfo* list = getMonitors(display, root, 1, &count);
    if (!list) return monitors;
    for (int i = 0; i < count; ++i)
        monitors.push_back(MonitorArea{list[i].x, list[i].y, list[i].width, list[i].height, list[i].primary != 0});
    freeMonitors(list);
    return monitors;
}

ScreenSize ReadScreenSizeNow() {
    void* library = OpenLibrary("libX11.so.6");
    if (!library) return {};
    using OpenDisplay = void* (*)(const char*);
    using CloseDisplay = int (*)(void*);
    using DefaultScreen = int (*)(void*);
    using DisplaySize = int (*)(void*, int);
    using RootWindow = unsigned long (*)(void*, int);
    auto open = Symbol<OpenDisplay>(library, "XOpenDisplay");
    auto close = Symbol<CloseDisplay>(library, "XCloseDisplay");
    auto defaultScreen = Symbol<DefaultScreen>(library, "XDefaultScreen");
    auto width = Symbol<DisplaySize>(library, "XDisplayWidth");
    auto height = Symbol<DisplaySize>(library, "XDisplayHeight");
    auto rootWindow = Symbol<RootWindow>(library, "XRootWindow");
    if (!open || !close || !defaultScreen || !width || !height || !rootWindow) return {};
    void* display = open(nullptr);
    if (!display) return {};
    const int screen = defaultScreen(display);
    // The X screen spans every monitor; the survey wants the one the launcher is on.
    const ScreenSize whole{width(display, screen), height(display, screen)};
    const ScreenSize size = ChooseScreen(ReadMonitors(display, rootWindow(display, screen)), LauncherWindowCentre(), whole);
    close(display);
    return size;
}

}  // namespace

bool ProbeModernGraphics() {
    return RunBounded<bool>([] { return HasHardwareVulkanDevice() || HasOpenGl43Context(); }, false);
}

ScreenSize ReadScreenSize() {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) return {};
    return RunBounded<ScreenSize>(ReadScreenSizeNow, ScreenSize{});
}

}  // namespace survey
