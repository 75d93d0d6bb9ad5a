# Writes the manual page kelna(1) from the program's own --help and
# --version, so that the two never disagree: the options come from the help,
# the rest of the page is written here.
#   cmake -DPROGRAM=path/to/kelna -DOUTPUT=kelna.1 -P write-manpage.cmake
execute_process(COMMAND ${PROGRAM} --help OUTPUT_VARIABLE help RESULT_VARIABLE status)
if(NOT status EQUAL 0)
    message(FATAL_ERROR "kelna --help failed: ${status}")
endif()
execute_process(COMMAND ${PROGRAM} --version OUTPUT_VARIABLE version
                OUTPUT_STRIP_TRAILING_WHITESPACE)

# roff text: backslashes and minus signs escaped, no line starting with a dot.
function(roff out text)
    string(REPLACE "\\" "\\e" text "${text}")
    string(REPLACE "-" "\\-" text "${text}")
    string(REGEX REPLACE "^[.']" "\\\\&\\0" text "${text}")
    set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Each option of the help: "  --bell1 <TIME|off>  First bell, ..." with
# its description perhaps wrapped onto lines of spaces.
string(REGEX REPLACE ".*\nOptions:\n" "" options "${help}")
string(REPLACE "\n" ";" lines "${options}")
set(entries "")
foreach(line IN LISTS lines)
    if(line MATCHES "^  (-[^ ].*[^ ])  +([^ ].*)$")
        set(names "${CMAKE_MATCH_1}")
        set(description "${CMAKE_MATCH_2}")
        string(REGEX REPLACE "<([^>]+)>" "\\\\fI\\1\\\\fR" names "${names}")
        roff(names "${names}")
        string(REPLACE "\\\\fI" "\\fI" names "${names}")
        string(REPLACE "\\efI" "\\fI" names "${names}")
        string(REPLACE "\\efR" "\\fR" names "${names}")
        roff(description "${description}")
        string(APPEND entries ".TP\n.B ${names}\n${description}\n")
    elseif(line MATCHES "^ +([^ ].*)$")
        roff(more "${CMAKE_MATCH_1}")
        string(APPEND entries "${more}\n")
    endif()
endforeach()
if(entries STREQUAL "")
    message(FATAL_ERROR "no options found in kelna --help")
endif()

file(WRITE ${OUTPUT} ".TH KELNA 1 \"\" \"${version}\" \"User Commands\"
.SH NAME
kelna \\- talk clock with two bells and an overtime count
.SH SYNOPSIS
.B kelna
[\\fIoptions\\fR]
.SH DESCRIPTION
.B kelna
counts a talk down in large minute and second digits, rings two bells
along the way, and counts the overtime up once the talk is over.
Its window is in Japanese.
.PP
Times are given as \\fIM\\fR (minutes) or \\fIM\\fR:\\fISS\\fR, such as 12 or 4:30;
the clock holds up to 35791394:07 in all.
The options \\-\\-talk, \\-\\-bell1 and \\-\\-bell2 set the first values of the three
settings rows, as if they had been stepped there by hand.
.PP
One clock runs per desktop session.
The first
.B kelna
takes the name io.github.kelna.Kelna on the session bus; a later
.B kelna
hands its options to that one and ends.
Presets reach a running clock only while it has not started a talk;
a talk under way is left alone.
A later
.B kelna
needs only the bus, not a display, to reach the running clock; a clock that
holds the name but is still starting is waited for.
Without a session bus each
.B kelna
runs a clock of its own.
.SH OPTIONS
${entries}.SH D-BUS INTERFACE
The running clock answers on the session bus at /io/github/kelna/Kelna:
.TP
.B org.freedesktop.Application
Activate raises the window; ActivateAction takes the actions toggle, reset
and show, each no more than a click on the window could do, stage, which
opens the speaker's display, next and previous, which step the programme
while the clock shows its start, web, which serves the browser view, and
web-control, which switches the chair's control on (no parameter, or true;
serving the browser view first) or off (false), and message, which shows its
one parameter, a text of up to 60 characters, to the speaker (an empty one
clears it).
.TP
.B io.github.kelna.Kelna
SetUp(a{sv}) takes talk, bell1 and bell2 in seconds (a bell also as \"off\")
and start; the read-only properties State, Display, TalkLength, Bell1On,
Bell2On, Bell1Time, Bell2Time, Heading, Colour, Progress, Title, NextTitle,
RecordProblem and Message tell the clock's state, WebAddress the browser
view's address, ControlAddress the chair's control address (empty while the
control is off),
and org.freedesktop.DBus.Properties.PropertiesChanged tells each change.
.SH EXIT STATUS
.TP
.B 0
Done: the clock ran, or the running clock took the options.
.TP
.B 1
The running clock refused (a talk is under way, the button cannot be
pressed now, or a programme or a record was given while a clock runs), no
running clock answered \\-\\-reset, \\-\\-next, \\-\\-previous, \\-\\-message or
\\-\\-status, or no display could be opened.
.TP
.B 2
A mistake on the command line, or a programme file that cannot be read or has
a wrong row, named in one line on the standard error.
.SH BROWSER VIEW
With \\-\\-web, the bus action web (its one parameter, if any, the port) or F6
on the window, the clock serves its remaining time as a web page on port 8730
of every address of the machine, or on the port given (0: one the system
chooses), under a key drawn afresh each time it starts.
The address with the key is printed on the standard output (by a later
.B kelna \\-\\-web
too), is the read-only bus property WebAddress, and is shown with its QR code
in a window of its own, which stops serving when it is closed.
Anyone given the address sees the time, and nothing else; no request to that
address changes the clock.
A later
.B kelna \\-\\-web
that the running clock cannot serve ends with status 1 and says why.
.PP
With \\-\\-web\\-control, the bus action web\\-control or the button
of the browser view's window, the clock also serves the chair's control: a
page for a phone, at a second address with a path and a key of its own, from
which the chair starts, pauses, resumes, resets and steps the clock as its
window's buttons would, and shows the speaker a message.
The key is drawn afresh each time the control is switched on, stays after
the address's #, which browsers do not send, and seals each command; a
recorded command is refused, and so is one the clock is no longer in the
state for.
The control address is shown as a second QR code in the window and is the
bus property ControlAddress; it is printed on the standard output only by a
.B kelna
whose own command line has \\-\\-web\\-control.
Stopping the browser view switches the control off.
The page itself comes over plain HTTP: someone who can change the traffic on
the network, not only read it, could serve the chair's phone a changed page;
on a network that is not one's own, use one that is, such as the phone's
hotspot.
.SH MESSAGE TO THE SPEAKER
With \\-\\-message, the bus action message or the chair's page, a text of up to
60 characters on one line (line breaks become spaces) is shown large above
the heading on the speaker's display and on every browser view page, until
it is cleared (an empty text) or replaced, or until a reset ends the talk.
The main window never shows it.
While there is one, \\-\\-status prints it as message=\"...\", the JSON has it
as message, and it is the bus property Message.
.SH THE SPEAKER'S LANGUAGE
Each talk has the language its speaker reads, ja or en: the programme's
language column gives it, and \\-\\-language gives it to the talks without
one, or without a programme; ja when neither does.
The speaker's display, the browser view's page and the chair's four fixed
messages follow it; the chair's own text is shown as it was typed.
The main window, the chair's page and the overview stay Japanese, and the
status, the bus, the record and the command line are the same in any
language.
Each language but Japanese is a translation in translations/kelna_LANG.ts,
compiled into the program when it is built.
.SH EXAMPLES
.TP
.B kelna \\-\\-talk 12 \\-\\-bell1 8 \\-\\-bell2 10 \\-\\-start
A 12-minute talk with bells at 8 and 10 minutes, started at once.
.TP
.B kelna \\-\\-programme session.csv \\-\\-record times.csv \\-\\-stage
A session: each talk of session.csv set up in turn at each reset, its title
on the speaker's display, and a row appended to times.csv for every talk when
it ends.
.TP
.B kelna \\-\\-programme session.csv \\-\\-language en \\-\\-stage
The same for a session in English: the speaker's display in English for
every talk that the programme gives no language.
.TP
.B kelna \\-\\-toggle
Pauses or resumes the running clock; bind it to a global keyboard shortcut
to keep time from inside the slides.
.TP
.B kelna \\-\\-status
Prints, for example,
state=valid display=11:58 talk=12:00 bell1=8:00 bell2=10:00.
.TP
.B kelna \\-\\-status \\-\\-follow \\-\\-json
Prints the status as a JSON object, and again at every change until the clock
ends, for a panel's status module.
")
