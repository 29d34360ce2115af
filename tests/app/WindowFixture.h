#pragma once

// The stand-ins of ConnectionFixture.h for tests that drive the connection through the main window:
// the message boxes it shows are recorded instead.
#include "ConnectionFixture.h"
#include "Messages.h"

class WindowFixture : public ConnectionFixture {
public:
    bool setUp() {
        const bool ready = ConnectionFixture::setUp();
        Messages::setHandler([this](Messages::Kind, const QString& text) { messages << text; });
        return ready;
    }

    void tearDown() {
        ConnectionFixture::tearDown();
        Messages::setHandler({});
    }
};
