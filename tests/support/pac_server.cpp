/*
 * Answers /proxy.pac with the stored script and counts each fetch; the server is the last member,
 * so it starts after what its handler uses.
 */
#include "support/pac_server.hpp"

namespace tavrin::testing {

PacServer::PacServer(std::string script)
    : script_(std::move(script)), server_([this](httplib::Server& s) {
        s.Get("/proxy.pac", [this](const httplib::Request&, httplib::Response& res) {
          ++fetches_;
          res.set_content(script_, "application/x-ns-proxy-autoconfig");
        });
      }) {}

}  // namespace tavrin::testing
