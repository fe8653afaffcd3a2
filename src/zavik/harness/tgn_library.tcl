# The Tcl traffic-generator library: procedures that drive a traffic generator's HTTP API
# (POST {url}/api/operations/{name}, JSON in and out), as the Tcl family of traffic steps calls
# them. Every procedure takes the generator's base URL first; a refusal or a failed request is a
# Tcl error whose message says why.
package require http

namespace eval ::zavik::tgn {
    variable timeout_ms 10000
    # Receive rates by generator: the first sample, the reference, the current sample.
    variable rates
    array set rates {}
}

# Runs one operation with a JSON object `body`; the answer's text.
proc ::zavik::tgn::call {url operation {body "{}"}} {
    variable timeout_ms
    if {[catch {::http::geturl $url/api/operations/$operation -query $body \
                    -type application/json -timeout $timeout_ms} token]} {
        error "$operation: no answer from $url: $token"
    }
    set status [::http::status $token]
    set code [::http::ncode $token]
    set data [::http::data $token]
    ::http::cleanup $token
    if {$status ne "ok"} {
        error "$operation: no answer from $url: $status"
    }
    if {$code != 200} {
        if {[regexp {"error": "((?:[^"\\]|\\.)*)"} $data -> why]} {
            error "$operation: $why"
        }
        error "$operation: HTTP $code"
    }
    return $data
}

# A JSON text: the text in double quotes with its quotes and backslashes escaped.
proc ::zavik::tgn::json_text {text} {
    return "\"[string map {\\ \\\\ \" \\\" \n \\n \r \\r \t \\t} $text]\""
}

proc ::zavik::tgn::connect {url {config ""}} {
    call $url connect
    if {$config ne ""} {
        call $url load_configuration "{\"configuration\": [json_text $config]}"
        call $url assign_ports
    }
}

# The names of the configured traffic streams, learnt by regenerating them all.
proc ::zavik::tgn::learn_traffic_streams {url} {
    set answer [call $url get_traffic_stream_names]
    set names [regexp -all -inline {"((?:[^"\\]|\\.)*)"} [string range $answer [string first \[ $answer] end]]
    set streams {}
    foreach {whole name} $names { lappend streams $name }
    if {[llength $streams] == 0} {
        error "learn_traffic_streams: no traffic stream is configured"
    }
    set quoted {}
    foreach name $streams { lappend quoted [json_text $name] }
    call $url generate_traffic_streams "{\"traffic_streams\": \[[join $quoted {, }]\]}"
    call $url apply_traffic
    return $streams
}

proc ::zavik::tgn::start_routing {url} {
    call $url start_all_protocols
}

proc ::zavik::tgn::initialize_tgn_ArpNdPim {url} {
    call $url send_arp
    call $url send_ns
}

proc ::zavik::tgn::start_traffic {url} {
    call $url start_traffic
}

proc ::zavik::tgn::stop_traffic {url} {
    call $url stop_traffic
}

# The total receive rate of every stream, in frames a second.
proc ::zavik::tgn::receive_rate {url} {
    set answer [call $url get_statistics]
    set total 0.0
    foreach {whole rate} [regexp -all -inline {"rx_rate": ([-0-9.eE+]+)} $answer] {
        set total [expr {$total + $rate}]
    }
    return $total
}

proc ::zavik::tgn::get_current_packet_rate {url {first_sample 0}} {
    variable rates
    set rate [receive_rate $url]
    set rates($url,current) $rate
    if {$first_sample} { set rates($url,first) $rate }
    return $rate
}

proc ::zavik::tgn::get_reference_packet_rate {url} {
    variable rates
    set rates($url,reference) [receive_rate $url]
    return $rates($url,reference)
}

# Judges every traffic stream as the generator measures it now, each against `tolerance` percent:
# the share of its frames lost since the statistics were cleared, and its receive rate against
# the rate it is configured to send. A loss that was there before the samples were taken counts as
# much as one that came after. Fails naming every stream beyond the tolerance and why.
proc ::zavik::tgn::check_traffic_loss {url tolerance} {
    set answer [call $url check_traffic_loss \
                    "{\"loss_tolerance\": $tolerance, \"rate_tolerance\": $tolerance}"]
    if {![regexp {"passed": (true|false), "streams"} $answer -> passed]} {
        error "check_traffic_loss: the generator gave no verdict: $answer"
    }
    if {$passed} {
        return
    }
    set failed {}
    foreach {whole name reason} [regexp -all -inline \
            {"name": "((?:[^"\\]|\\.)*)", "passed": false, "reason": "((?:[^"\\]|\\.)*)"} $answer] {
        lappend failed "$name: $reason"
    }
    error "check_traffic_loss: traffic loss beyond the tolerance of $tolerance% on [join $failed {; }]"
}
