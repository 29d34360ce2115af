// client_session, the authentication: answering the parent's 407 with NTLM (NEGOTIATE, then
// AUTHENTICATE with the request) or, where it offers nothing else, Basic.
#include "client_session.hpp"

namespace brkn::ntlm {

awaitable<client_session::outcome> client_session::authenticate(request_in& request, request_message& out,
                                                                const held_body& held, response_in& refusal) {
    const proxy_config& config = server_.config();
    const bool head_request = request.head.method == "HEAD";
    const bool body = has_body(request);
    const offered_schemes offered = schemes_of(refusal);
    if (!offered.ntlm && !offered.basic) {
        const std::string why = config.basic_only ? "asks for a scheme other than Basic"
                                                  : "asks for a scheme other than NTLM or Basic";
        co_return co_await pass_refusal(request, refusal, why);
    }
    if (held.rest_in_client) {
        const std::string why = "asked for authentication after a streamed body";
        co_return co_await pass_refusal(request, refusal, why);
    }
    co_await settle_after_refusal(refusal, body);
    if (offered.ntlm)
        co_return co_await authenticate_ntlm(request, out, held);

    // Basic sends the password as it is: only when the parent offers nothing else (or the user chose
    // Basic), for this request alone, and never without saying so.
    if (!config.basic_only)
        server_.log("parent proxy " + server_.parent_name() +
                    " offers only Basic authentication: the password of " + server_.account_name() +
                    " is sent to it unencrypted");
    out.set(http::field::proxy_authorization, basic_authorization(config.who.user, config.who.password));
    auto again = co_await exchange(out, held, nullptr, head_request, false);
    out.erase(http::field::proxy_authorization);
    if (!again.response) {
        co_await send_error(http::status::bad_gateway, again.failure);
        co_return outcome::close;
    }
    if (again.response->fields.result() != http::status::proxy_authentication_required)
        co_return co_await finish(request, *again.response);
    if (schemes_of(*again.response).ntlm) {
        co_await settle_after_refusal(*again.response, body);
        co_return co_await authenticate_ntlm(request, out, held);
    }
    const std::string why = "refused the Basic credentials of user " + config.who.user;
    co_return co_await pass_refusal(request, *again.response, why);
}

awaitable<void> client_session::settle_after_refusal(response_in& refusal, bool body) {
    // squid, for one, answers a 407 before reading the body and never reads it, even when all
    // of it was written and it said keep-alive: after a body, the 407 ends the connection.
    // Not inside the condition: GCC 12 miscompiles this coroutine with a co_await in a || chain.
    const bool drained = co_await drain_body(refusal);
    if (!drained || !parent_keeps(refusal) || parent_.broken || body)
        drop_parent();
}

awaitable<client_session::outcome>
client_session::authenticate_ntlm(request_in& request, request_message& out, const held_body& held) {
    const proxy_config& config = server_.config();
    const bool head_request = request.head.method == "HEAD";
    const bool body = !held.bytes.empty();

    // First leg: NEGOTIATE, without the body, which travels with the last leg only.
    request_message negotiate;
    negotiate.base() = out.base();
    negotiate.set(http::field::proxy_authorization, ntlm_authorization(negotiate_message()));
    if (body)
        negotiate.content_length(0);
    const held_body no_body;
    // The connection that brought the first 407 may be closed by now: the negotiate may go on a new one.
    auto leg = co_await exchange(negotiate, no_body, nullptr, head_request, true);
    if (!leg.response) {
        co_await send_error(http::status::bad_gateway, leg.failure);
        co_return outcome::close;
    }
    response_in& challenge_answer = *leg.response;
    if (challenge_answer.fields.result() != http::status::proxy_authentication_required) {
        // The parent let the request through without authentication after all.
        if (body)
            server_.log("parent proxy " + server_.parent_name() + " accepted an NTLM negotiate as a request");
        co_return co_await finish(request, challenge_answer);
    }
    const offered_schemes offered = schemes_of(challenge_answer);
    if (offered.ntlm_token.empty()) {
        const std::string why = "answered the NTLM negotiate without a challenge";
        co_return co_await pass_refusal(request, challenge_answer, why);
    }

    std::string why;
    const auto challenge = challenge_from_token(offered.ntlm_token, &why);
    authenticate_inputs inputs;
    inputs.client_challenge = random_nonce();
    inputs.filetime = filetime_now();
    const auto authenticate =
        challenge ? authenticate_message(*challenge, config.who, inputs, &why) : std::nullopt;
    if (!authenticate) {
        server_.log("malformed NTLM challenge from the parent proxy " + server_.parent_name() + ": " + why);
        drop_parent();
        {
            const std::string text =
                "Brknntlm: malformed NTLM challenge from the parent proxy " + server_.parent_name();
            co_await send_error(http::status::bad_gateway, text);
        }
        co_return outcome::close;
    }
    if (!co_await drain_body(challenge_answer) || !parent_keeps(challenge_answer)) {
        server_.log("parent proxy " + server_.parent_name() +
                    " closed the connection during NTLM authentication");
        drop_parent();
        {
            const std::string text = "Brknntlm: the parent proxy " + server_.parent_name() +
                                     " closed the connection during NTLM authentication";
            co_await send_error(http::status::bad_gateway, text);
        }
        co_return outcome::close;
    }

    // Last leg: AUTHENTICATE with the request and its body, on the same connection.
    out.set(http::field::proxy_authorization, ntlm_authorization(authenticate->message));
    auto last = co_await exchange(out, held, nullptr, head_request, false);
    if (!last.response) {
        co_await send_error(http::status::bad_gateway, last.failure);
        co_return outcome::close;
    }
    if (last.response->fields.result() == http::status::proxy_authentication_required) {
        const std::string why = "refused the NTLM credentials of " + server_.account_name();
        co_return co_await pass_refusal(request, *last.response, why);
    }
    parent_.ntlm_authenticated = true;
    co_return co_await finish(request, *last.response);
}

offered_schemes client_session::schemes_of(const response_in& response) const {
    offered_schemes offered;
    for (const auto& field : response.fields)
        if (field.name() == http::field::proxy_authenticate)
            read_proxy_authenticate(std::string_view(field.value().data(), field.value().size()), offered);
    // In Basic-only mode (-b) the login is a Basic one by the user's choice: NTLM is never answered.
    if (server_.config().basic_only)
        offered.ntlm = false;
    return offered;
}

} // namespace brkn::ntlm
