#pragma once

#include <string>

// What one look at a queue file found.
enum class QueueVisit {
    SERVED,   // a request was answered
    IDLE,     // no request is waiting (already answered, or its sender is about to write it)
    PENDING,  // the queue is new and its request has not arrived yet
    LEFTOVER, // a file without a queue, left alone
    FOREIGN,  // a queue that is not private to our user: never read
};

class WindowWatch;

// Serves the request waiting in one queue file at once, if any; the watch, when given, closes the
// request's windows once nobody waits for them.
QueueVisit serveQueue(const std::string& path, WindowWatch* watch = nullptr);

// Serves every queue of the folder until the local web server no longer runs, then removes the
// queue files of the folder; or until another request process holds the folder's mark (the
// installation was made anew), leaving the folder to it. Requests are read side by side as they
// arrive and served one at a time, the site whose requests took the least of the process's time
// lately first, so that another site's large bodies hold a small request back by about one body at
// most. A request whose front took its claim back (it answered busy meanwhile) is not run. While one
// request waits for a card or has run longer than a second, other sites' requests that need neither a
// card nor the busy core (session open and ping, properties, information, version) are served beside it
// (CardWaits.h). Between the items of a long request (a signature of many documents), other sites'
// requests of any kind are served within it, on the loop's thread, each as the loop serves one: a site
// whose request runs waits for it, so each site's requests begin in the order sent.
void vaviravozor(const std::string& folder);
