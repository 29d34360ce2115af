#pragma once

#include <QString>
#include <functional>

// Every message box the application shows goes through here, so tests can answer them.
// Each box is modal, has one OK button and the application's title.
class Messages {
public:
    enum class Kind {
        Error,       // a failure: "Tor startup failed !"
        Information, // a refused input: "Your selection must include one country."
        Report,      // the generic report of an error a handler did not handle itself
    };

    static void error(const QString& text);
    static void information(const QString& text);
    static void report(const QString& text);

    // Replaces the boxes: every message goes to the handler instead and nothing is shown.
    // An empty handler brings the boxes back.
    using Handler = std::function<void(Kind, const QString&)>;
    static void setHandler(Handler handler);

private:
    static void show(Kind kind, const QString& text);
};
