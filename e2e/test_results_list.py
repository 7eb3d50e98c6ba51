#!/usr/bin/env python3
"""Running items: the waiting box during the wait, the striped list of results, paging
by twelve rows, back to the menu with mesaj.txt read again, and an item whose script
writes no results (the full wait, the not-found messages, the previous list kept)."""
import zvx

RESULT_ROWS = 14    # a full page, then a page of two rows, then an empty page
BODY = r"""
menu2) rm -f /tmp/zentravol.tmp
       i=1; while [ $i -le %d ]; do echo "result row $i of the second item"; i=$((i+1)); done | results
       seq 1 12 | sed 's/^/new panel line /' > mesaj.txt ;;
menu3) rm -f /tmp/zentravol.tmp ;;
""" % RESULT_ROWS
NOT_FOUND = "Dosya bulunamadı..\n".encode()


def box_text(shot):
    return bytes(b for y in range(172, 198, 2) for x in range(380, 600, 2) for b in shot.rgb(x, y))


def test(s, workdir):
    zvx.menu_dir(workdir, body=BODY, mesaj=["panel line before"])
    s.start_menu()
    s.wait_screen(lambda x: zvx.menu_shown(x, 0), "the menu")
    s.key("Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, 1), "the bar on item 2")

    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 1) and zvx.waiting_box(x), "the waiting box")
    s.save(shot, "waiting", (0, 0, 960, 540))
    zvx.expect(shot.count(380, 170, 200, 30, zvx.bright) > 20, "the count-down text in white")
    shot = s.wait_screen(zvx.list_shown, "the results list")
    s.save(shot, "list", (0, 0, 960, 540))
    zvx.expect(zvx.calls(workdir) == ["menu2"], "item 2 runs ./Zentravol.sh menu2")
    zvx.expect(zvx.rows_with_text(shot) == list(range(12)), "rows 1 to 12 on the first page")
    zvx.expect(shot.count(400, 20, 200, 25, zvx.near((0, 0, 255), 60)) > 20, "the heading in blue")
    zvx.expect(shot.is_(497, 495, zvx.PANEL_BORDER), "the message panel's lowest strip stays visible")

    # list position after each key: the rows of the page that show text
    pages = [("Down", [0, 1]), ("Right", []), ("Up", [0, 1]), ("Left", list(range(12))),
             ("Up", list(range(12))), ("Down", [0, 1])]
    for key, rows in pages:
        s.key(key)
        shot = s.wait_screen(lambda x, r=rows: zvx.list_shown(x) and zvx.rows_with_text(x) == r,
                             "rows %r after %s" % (rows, key))
        if key == "Down" and rows == [0, 1] and s.nshots < 3:
            s.save(shot, "paged", (0, 0, 960, 540))
        zvx.log("ok: %s shows text on the page's rows %r" % (key, rows))

    s.key("Return")
    shot = s.wait_screen(lambda x: zvx.menu_shown(x, 1) and zvx.panel_lines_with_text(x) == list(range(12)),
                         "the menu again, its panel from the rewritten mesaj.txt")
    s.save(shot, "back", (0, 0, 960, 540))
    zvx.expect(s.stdout() == b"", "the results were found at the first look: nothing printed")

    # Item 3 leaves no results: the whole count-down, then the old rows from the top.
    s.key("Down")
    s.wait_screen(lambda x: zvx.menu_shown(x, 2), "the bar on item 3")
    s.key("Return")
    first = s.wait_screen(zvx.waiting_box, "the waiting box for item 3")
    s.wait_screen(lambda x: zvx.waiting_box(x) and box_text(x) != box_text(first),
                  "the count-down to change its number")
    shot = s.wait_screen(zvx.list_shown, "the list after a wait without results", timeout=60)
    zvx.expect(zvx.rows_with_text(shot) == list(range(12)), "the previous results, from row 1")
    zvx.expect(s.stdout() == NOT_FOUND * 4 + b"Dosya yok",
               "four not-found messages, then the failed read (got %r)" % s.stdout())
    s.key("Return")
    s.wait_screen(lambda x: zvx.menu_shown(x, 2), "the menu with the bar on item 3")
    s.close_request()
    zvx.expect(s.wait_exit() == 0, "the close request ends the menu with status 0")
    zvx.expect(zvx.calls(workdir) == ["menu2", "menu3"], "the script ran for menu2, then menu3")


zvx.main(test, isolate=True)
