// The program: the command layer's start-up around the WebKitGTK window.
#include "webkit_host.h"

int main() {
    ostrel::WebKitHost host;
    return ostrel::run(host);
}
