// An in-process link to a scripted instance for the configuration requests
// (the cm_linkops seam of transport/client_link.h): every L_CMD sent is kept,
// every reply is scripted. Without a script left, a request is answered with
// return code 0 and its own bytes.
//
//   recording_link link;             // installs itself; removed by the destructor
//   link.script.push_back(link_answer{0, [](lcmd_msg& m) { m.lm_body.lb_data[0] = 2; }});
//   ... call a builder ...
//   link.sent[0].lm_body ...         // the request as the instance got it
#pragma once

#include <deque>
#include <functional>
#include <vector>

#include "protocol/command_bodies.h"

// One scripted answer: the instance's return code and an edit of the reply
// (which starts as a copy of the request).
struct link_answer {
    int32_t rc = 0;
    std::function<void(lcmd_msg&)> edit;
};

class recording_link {
   public:
    recording_link();
    ~recording_link();
    recording_link(const recording_link&) = delete;
    recording_link& operator=(const recording_link&) = delete;

    std::vector<lcmd_msg> sent;
    std::deque<link_answer> script;
    // Answers every request not scripted (after the script is used up).
    std::function<void(lcmd_msg&, int32_t& rc)> serve;
    bool failread = false;  // the read fails: transport failure

    // The data area of request i.
    const uint8_t* data(size_t i) const { return sent.at(i).lm_body.lb_data; }
    // Page indexes (216) of the requests, in order.
    std::vector<int> pages() const;
};
