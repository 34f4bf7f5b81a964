#pragma once

#include <functional>
#include <string>

// What one look at a queue file found.
enum class QueueVisit {
    SERVED,   // a request was answered
    IDLE,     // no request is waiting (already answered, or its sender is about to write it)
    PENDING,  // the queue is new and its request has not arrived yet
    LEFTOVER, // a file without a queue, left alone
    FOREIGN,  // a queue that is not private to our user: never read
};

class CardWaits;
class WindowWatch;

// Serves the request waiting in one queue file, if any; the watch, when given, closes the request's
// windows once nobody waits for them; the card waits, when given, hold back the sites whose card did not
// answer in time and have requests served beside the request's card wait.
QueueVisit serveQueue(const std::string& path, WindowWatch* watch = nullptr, CardWaits* cards = nullptr);

// Serves the request waiting in one queue file, if any, with the answer that answerOf gives its text.
QueueVisit serveQueueWith(const std::string& path, const std::function<std::string(const std::string&)>& answerOf);

// Serves every queue of the folder until the local web server no longer runs, then removes the
// queue files of the folder.
void vaviravozor(const std::string& folder);
