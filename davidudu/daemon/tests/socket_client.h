#pragma once

// A real client of the daemon's socket: the system's Python (never the one on
// PATH) over AF_UNIX, run as a process of its own (under setpriv when a test
// needs another user), following a script of steps. It prints what it
// receives line by line as it goes, so a test can wait for a line, and it is
// killed and reaped at the end of the scope whatever happened.

#include <chrono>
#include <string>
#include <vector>

#include "base/json/json.h"
#include "base/testing/process.h"

namespace omba::davidudu::daemon::testing {

// Steps, each a JSON array; `i` is a connection's number, in opening order:
//   ["open"]             connect a new connection
//   ["send", i, text]    write the text (UTF-8) in one write; "$TICKET" becomes the last ticket
//                        received (as JSON) and "$SOON" the wall clock a minute from now (ms);
//                        a connection the daemon has closed already takes nothing
//   ["send_a", i, n]     write n bytes "a"
//   ["recv", i, n]       read n lines (10 s each): prints "{i} {line}", or "{i} CLOSED" and stops
//   ["eof", i]           wait for the end of the stream: prints "{i} CLOSED" or "{i} UNEXPECTED {line}"
//   ["shut_write", i]    end the sending side
//   ["close", i]         close the connection
//   ["sleep", ms]        wait
//   ["pid"]              prints "PID {pid}"
//   ["wait_stdin"]       wait until standard input closes
//   ["served", tries]    up to `tries` times, 100 ms apart: a new connection sends a hello and waits 2 s
//                        for an answer; prints "SERVED" at the first answer, else "NOT SERVED"
// At the end it prints "DONE".
inline constexpr const char* kSocketClientScript = R"(
import json, os, socket, sys, time
spec = json.loads(sys.argv[1])
conns, files = [], []
ticket = None
def say(text):
    sys.stdout.write(text + '\n'); sys.stdout.flush()
def line_of(f):
    try:
        return f.readline()
    except (ConnectionResetError, socket.timeout):
        return b''
def connect(timeout):
    s = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
    s.settimeout(timeout)
    s.connect(spec['socket'])
    return s
hello = '{"id":1,"msg":{"kind":"hello","protocol":1,"app_version":"test","pid":0}}\n'
for step in spec['steps']:
    op = step[0]
    if op == 'open':
        s = connect(10)
        conns.append(s); files.append(s.makefile('rb'))
    elif op == 'send':
        text = step[2].replace('$SOON', str(int(time.time() * 1000) + 60000))
        if ticket is not None:
            text = text.replace('$TICKET', json.dumps(ticket))
        try:
            conns[step[1]].sendall(text.encode('utf-8'))
        except (BrokenPipeError, ConnectionResetError):
            pass  # a refused peer's connection may be closed already; the next read says so
    elif op == 'send_a':
        try:
            conns[step[1]].sendall(b'a' * step[2])
        except (BrokenPipeError, ConnectionResetError):
            say('%d SEND FAILED' % step[1])
    elif op == 'recv':
        for _ in range(step[2]):
            line = line_of(files[step[1]])
            if not line:
                say('%d CLOSED' % step[1]); break
            try:
                msg = json.loads(line).get('msg')
            except ValueError:
                msg = None
            if isinstance(msg, dict) and 'ticket' in msg:
                ticket = msg['ticket']
            say('%d %s' % (step[1], line.decode('utf-8').rstrip('\n')))
    elif op == 'eof':
        line = line_of(files[step[1]])
        say('%d %s' % (step[1], 'CLOSED' if not line else 'UNEXPECTED ' + line.decode('utf-8', 'replace')))
    elif op == 'shut_write':
        conns[step[1]].shutdown(socket.SHUT_WR)
    elif op == 'close':
        files[step[1]].close(); conns[step[1]].close()
    elif op == 'sleep':
        time.sleep(step[1] / 1000.0)
    elif op == 'pid':
        say('PID %d' % os.getpid())
    elif op == 'wait_stdin':
        sys.stdin.read()
    elif op == 'served':
        answered = False
        for _ in range(step[1]):
            try:
                s = connect(2)
                s.sendall(hello.encode())
                answered = bool(s.makefile('rb').readline())
                s.close()
            except OSError:
                pass
            if answered:
                break
            time.sleep(0.1)
        say('SERVED' if answered else 'NOT SERVED')
say('DONE')
)";

/// The steps above, built in order.
class Script {
public:
    Script& open() { return add(json::Array{"open"}); }
    Script& send(int connection, std::string text) { return add(json::Array{"send", connection, std::move(text)}); }
    Script& send_a(int connection, size_t count) { return add(json::Array{"send_a", connection, count}); }
    Script& recv(int connection, int lines) { return add(json::Array{"recv", connection, lines}); }
    /// Sends one envelope (its line feed added) and reads `lines` lines.
    Script& ask(int connection, std::string_view envelope, int lines = 1) {
        return send(connection, std::string(envelope) + "\n").recv(connection, lines);
    }
    Script& eof(int connection) { return add(json::Array{"eof", connection}); }
    Script& shut_write(int connection) { return add(json::Array{"shut_write", connection}); }
    Script& close(int connection) { return add(json::Array{"close", connection}); }
    Script& sleep(int ms) { return add(json::Array{"sleep", ms}); }
    Script& pid() { return add(json::Array{"pid"}); }
    Script& wait_stdin() { return add(json::Array{"wait_stdin"}); }
    Script& served(int tries) { return add(json::Array{"served", tries}); }

    json::Value value() const { return json::Value(m_steps); }

private:
    Script& add(json::Array step) {
        m_steps.emplace_back(std::move(step));
        return *this;
    }
    json::Array m_steps;
};

/// A hello envelope with `id`.
inline std::string hello_line(uint64_t id) {
    return "{\"id\":" + std::to_string(id) +
           ",\"msg\":{\"kind\":\"hello\",\"protocol\":1,\"app_version\":\"test\",\"pid\":0}}\n";
}

class SocketClient {
public:
    /// `prefix` runs first (for example setpriv with its options); `python` is
    /// the interpreter, a copy of the system's where a test needs the client
    /// to run from another place.
    SocketClient(const std::string& socket_path, const json::Value& steps, const std::vector<std::string>& prefix = {},
                 const std::string& python = "/usr/bin/python3")
        : m_process(command(socket_path, steps, prefix, python), testkit::Pipes{.input = true, .error = false}) {}

    /// Reads the output until it holds `needle` or the time is up.
    bool wait_for_output(const std::string& needle, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
        return m_process.wait_for_output(needle, limit);
    }

    void close_stdin() { m_process.close_input(); }

    /// Closes standard input and waits (at most 30 s) for the end; the output lines.
    std::vector<std::string> finish() {
        close_stdin();
        wait_for_output("DONE\n", std::chrono::seconds(30));
        (void)m_process.wait_exit(std::chrono::seconds(30));
        std::vector<std::string> lines;
        const std::string& text = output();
        size_t start = 0;
        for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
            lines.push_back(text.substr(start, end - start));
        return lines;
    }

    const std::string& output() const { return m_process.out(); }
    pid_t pid() const { return m_process.pid(); }

private:
    static std::vector<std::string> command(const std::string& socket_path, const json::Value& steps,
                                            const std::vector<std::string>& prefix, const std::string& python) {
        json::Object spec;
        spec.set("socket", json::Value(socket_path));
        spec.set("steps", steps);
        std::vector<std::string> all = prefix;
        for (const std::string& part : {std::string("/usr/bin/timeout"), std::string("30"), python, std::string("-c")})
            all.push_back(part);
        all.emplace_back(kSocketClientScript);
        all.push_back(json::write_compact(json::Value(std::move(spec))));
        return all;
    }

    testkit::Process m_process;
};

} // namespace omba::davidudu::daemon::testing
