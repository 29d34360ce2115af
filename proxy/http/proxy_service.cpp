/*
 * Admits each client connection against the connection limit and runs it as a proxy_session
 * coroutine on the service's executor, or answers it with a prebuilt 503 page when the limit
 * refuses it. The service owns the buffers, pipes, heads and upstream pool that its sessions
 * share.
 */
#include "proxy_service.hpp"

#include "error_page.hpp"
#include "listener.hpp"
#include "proxy_session.hpp"

#include <exception>

namespace brkn::proxy {

// The members after settings_ are built from settings_ and not from the moved-from parameter. This
// works because settings_ is declared before them, and members are initialized in declaration
// order.
proxy_service::proxy_service(const asio::any_io_executor& executor, proxy_settings settings,
                             upstream_connector& connector)
    : executor_(executor)
    , settings_(std::move(settings))
    , connector_(connector)
    , buffers_(settings_.buffer_high_mark)
    , pipes_(settings_.max_pipes)
    , pool_(executor, connector, settings_.pool, settings_.timeouts.connect)
    , limit_(settings_.max_connections)
    , busy_page_(error_response(503, "This proxy serves as many connections as it can; please try again.",
                                settings_.proxy_name)) {}

void proxy_service::new_identity() {
    connector_.new_identity();
    pool_.new_identity();
}

void proxy_service::serve(tcp::socket client) {
    if (!limit_.admit()) {
        asio::co_spawn(executor_, answer_and_close(std::move(client), busy_page_), asio::detached);
        return;
    }
    auto session = std::make_shared<proxy_session>(*this, std::move(client));
    // The one place where a session's unexpected failure (e.g. out of memory) is caught: it ends
    // that connection only.
    asio::co_spawn(executor_, session->run(), [session](std::exception_ptr error) {
        if (error) {
            try {
                std::rethrow_exception(error);
            } catch (const std::exception&) {
            }
        }
    });
}

} // namespace brkn::proxy
