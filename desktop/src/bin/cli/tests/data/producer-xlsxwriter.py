# Writes producer-xlsxwriter.xlsx with python3-xlsxwriter: each place a workbook can hold text in is
# marked by an address <place>.leak@example.com, beside the person "Rosamund Quill".
import xlsxwriter
wb = xlsxwriter.Workbook('producer-xlsxwriter.xlsx', {'strings_to_urls': False})
wb.set_properties({'title': 'title.leak@example.com', 'subject': 'subject.leak@example.com',
                   'author': 'Rosamund Quill', 'manager': 'manager.leak@example.com',
                   'company': 'company.leak@example.com', 'category': 'category.leak@example.com',
                   'keywords': 'keywords.leak@example.com', 'comments': 'comments.leak@example.com',
                   'status': 'status.leak@example.com', 'hyperlink_base': 'https://example.com/base.leak@example.com/'})
wb.set_custom_property('Witness', 'custom.leak@example.com')
wb.set_custom_property('custprop.leak@example.com', 'value')
ws = wb.add_worksheet('Data')
bold = wb.add_format({'bold': True})
ws.write('A1', 'Name')
ws.write('B1', 'Mail')
ws.write('A2', 'Rosamund Quill')
ws.write('B2', 'shared.leak@example.com')
ws.write('C1', 'Keep this text')
ws.write_rich_string('A3', 'Rich ', bold, 'rich.leak@example.com', ' end')
ws.write_comment('B2', 'Note about note.leak@example.com', {'author': 'Rosamund Quill'})
ws.data_validation('D2', {'validate': 'list', 'source': ['a', 'b'],
                          'input_title': 'Ask Rosamund Quill', 'input_message': 'prompt.leak@example.com',
                          'error_title': 'Error', 'error_message': 'error.leak@example.com'})
ws.write_url('A5', 'mailto:hlink.leak@example.com', string='Write here', tip='tip.leak@example.com')
ws.write_url('A6', 'https://example.com/?u=url.leak@example.com', string='Site')
ws.set_header('&LPrepared by header.leak@example.com&RPage &P')
ws.set_footer('&CFooter footer.leak@example.com')
wb.define_name('Contact', '="defname.leak@example.com"')
ws.write_formula('A7', '="formula.leak@example.com"', None, 'formula.leak@example.com')
ws2 = wb.add_worksheet('Table')
ws2.add_table('A1:B3', {'name': 'Clients', 'columns': [{'header': 'Client'}, {'header': 'hdr.leak@example.com'}],
                        'data': [['Rosamund Quill', 1], ['Bob', 2]]})
chart = wb.add_chart({'type': 'column'})
chart.add_series({'name': 'series.leak@example.com', 'categories': '=Data!$A$2:$A$3', 'values': '=Data!$D$2:$D$3'})
chart.set_title({'name': 'Chart for chart.leak@example.com'})
chart.set_x_axis({'name': 'axis.leak@example.com'})
ws.write('D2', 5)
ws.write('D3', 6)
ws.insert_chart('F2', chart)
ws.insert_textbox('F30', 'Textbox textbox.leak@example.com')
wb.close()
