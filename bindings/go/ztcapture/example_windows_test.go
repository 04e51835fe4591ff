package ztcapture_test

import (
	"image"
	"log"

	"ztcapture"
)

// The README's example: a GDI capture of the primary monitor's top left.
func Example() {
	c, err := ztcapture.New(ztcapture.GDI)
	if err != nil {
		log.Fatal(err)
	}
	defer c.Close()
	if err := c.Open(ztcapture.DesktopWindow(), image.Rect(0, 0, 1280, 720)); err != nil {
		log.Fatal(err)
	}
	frame, err := c.Capture() // frame.Pix: the capturer's pixels until its next call
	if err != nil {
		log.Fatal(err)
	}
	log.Printf("%dx%d", frame.Width, frame.Height)
}
