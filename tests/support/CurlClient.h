/*
 * Runs the curl command-line tool through the shell and splits what it prints into a CurlReply,
 * whose helpers then look up headers. The call blocks until curl ends, which its own limit puts at
 * about five seconds.
 */
#pragma once

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zorvanta::testing {

// One reply as curl received it: status line, headers in the order sent, body.
struct CurlReply {
    int status = 0;
    std::string reason;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;

    std::vector<std::string> values(const std::string& name) const {
        std::vector<std::string> found;
        for (const auto& [key, value] : headers) {
            // Names must match in case, and a header sent twice gives two values in the order
            // sent.
            if (key == name) {
                found.push_back(value);
            }
        }
        return found;
    }
    std::vector<std::string> names() const {
        std::vector<std::string> found;
        for (const auto& header : headers) {
            found.push_back(header.first);
        }
        return found;
    }
};

// Runs the curl tool with the given arguments (already quoted for the shell) and splits its reply.
inline CurlReply curl(const std::string& arguments) {
    // -i puts the head in front of the body, and -sS sends error messages to stderr, outside raw.
    const std::string command = "curl -sS -i --http1.1 --max-time 5 " + arguments;
    FILE* pipe = popen(command.c_str(), "r");
    std::string raw;
    std::array<char, 4096> buffer{};
    std::size_t read = 0;
    while ((read = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        raw.append(buffer.data(), read);
    }
    pclose(pipe);

    CurlReply reply;
    const std::size_t headEnd = raw.find("\r\n\r\n");
    if (headEnd == std::string::npos) {
        // Without a complete head, as when the connection fails, the status stays 0.
        return reply;
    }
    reply.body = raw.substr(headEnd + 4);
    std::istringstream head(raw.substr(0, headEnd));
    std::string line;
    std::getline(head, line);
    std::istringstream statusLine(line);
    std::string version;
    statusLine >> version >> reply.status;
    // The rest of the line is taken whole, since a reason such as Not Found holds a space.
    std::getline(statusLine >> std::ws, reply.reason);
    if (!reply.reason.empty() && reply.reason.back() == '\r') {
        reply.reason.pop_back();
    }
    while (std::getline(head, line)) {
        // The last header has no CR left: it went with the blank line that ends the head.
        if (!line.empty() && line.back() == '\r') {
            line.pop_back();
        }
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            reply.headers.emplace_back(line.substr(0, colon), line.substr(colon + 2));
        }
    }
    return reply;
}

} // namespace zorvanta::testing
