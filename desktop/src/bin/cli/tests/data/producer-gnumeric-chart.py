# Writes gnumeric-chart-source.xlsx (python3-xlsxwriter): a column chart whose series name, title and
# axis title hold addresses; ssconvert then writes the series name as a string literal in "c:f".
import xlsxwriter

wb = xlsxwriter.Workbook("gnumeric-chart-source.xlsx")
ws = wb.add_worksheet("Data")
ws.write_column("A1", ["Rosamund Quill", "Keep this text"])
ws.write_column("B1", [5, 6])
chart = wb.add_chart({"type": "column"})
chart.add_series({"name": "series.leak@example.com", "categories": "=Data!$A$1:$A$2",
                  "values": "=Data!$B$1:$B$2"})
chart.set_title({"name": "title.leak@example.com"})
chart.set_x_axis({"name": "axis.leak@example.com"})
ws.insert_chart("D2", chart)
wb.close()
