#include <dlfcn.h>
#include <proxy.h>
#if defined(__linux__)
#include <link.h>
#endif

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/system_proxies.hpp"

namespace tavrin {
namespace {

struct FactoryFree {
  void operator()(pxProxyFactory* factory) const { px_proxy_factory_free(factory); }
};
using Factory = std::unique_ptr<pxProxyFactory, FactoryFree>;

struct ProxiesFree {
  void operator()(char** proxies) const { px_proxy_factory_free_proxies(proxies); }
};
using ProxyList = std::unique_ptr<char*, ProxiesFree>;

// libproxy unloads its modules when a factory is freed, but the script runner's engine
// (JavaScriptCore) keeps threads of its own that would then run unmapped code. The modules a
// factory loaded are kept loaded for the life of the process instead; a later factory reuses them.
void keep_modules_loaded() {
#if defined(__linux__)
  std::vector<std::string> modules;
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* found) {
        const std::string_view path = info->dlpi_name != nullptr ? info->dlpi_name : "";
        if (path.find("/libproxy/") != std::string_view::npos &&
            path.find("/modules/") != std::string_view::npos) {
          static_cast<std::vector<std::string>*>(found)->emplace_back(path);
        }
        return 0;
      },
      &modules);
  // Marks each loaded module as never to be unloaded; the reference added here is kept too.
  for (const auto& module : modules) dlopen(module.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
#endif
}

class LibproxyProxies final : public SystemProxies {
 public:
  std::vector<std::string> proxies_for(const std::string& url) override {
    // The factory starts helpers (the GNOME settings reader) and loads the script runner: it is
    // made once, and only when a request asks.
    std::lock_guard lock(mutex_);
    if (!factory_) {
      factory_.reset(px_proxy_factory_new());
      keep_modules_loaded();
    }
    if (!factory_) return {};
    const ProxyList proxies(px_proxy_factory_get_proxies(factory_.get(), url.c_str()));
    std::vector<std::string> answers;
    if (proxies) {
      for (char** proxy = proxies.get(); *proxy != nullptr; ++proxy) answers.emplace_back(*proxy);
    }
    return answers;
  }

 private:
  std::mutex mutex_;
  Factory factory_;
};

}  // namespace

std::shared_ptr<SystemProxies> make_libproxy_proxies() {
  return std::make_shared<LibproxyProxies>();
}

}  // namespace tavrin
